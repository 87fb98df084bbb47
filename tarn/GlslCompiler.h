#pragma once
// GLSL to SPIR-V: the program's one compiler, used by the framework's pipelines and the scene's alike. Every
// compile runs isolated, in a child of the compiler host (or of the program when no host was started): a
// hostile file may crash the compiler, overflow its stack or keep it busy for hours, and none of that reaches
// the program. The two reporting forms (the framework's logged blocks, the scene's thrown errors) are thin
// wrappers over what a compile gives back here.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "ShaderText.h"

// One row of the stage table: a Vulkan stage, the glslang stage it compiles as, and the name messages give
// that glslang stage.
struct GlslStage {
    VkShaderStageFlagBits vulkan;
    int glslang;
    const char* text;
};
// The stage table; a Vulkan stage that is not in it is not compiled anywhere.
const std::vector<GlslStage>& glslStages();
// The glslang stage of a Vulkan stage, or -1 when glslang compiles no such stage.
int glslangStageOf(VkShaderStageFlagBits stage);
// The name of a glslang stage in messages ("GLSLANG_STAGE_FRAGMENT"); other values print as their number.
std::string glslangStageText(int glslangStage);

struct GlslCompileJob {
    std::string source; // a build input (ShaderText.h): the file's text with what it includes
    std::string name;   // labels the messages only
    int glslangStage = 0;
};

// What one compile gave back.
struct GlslCompileResult {
    std::vector<uint32_t> words; // empty when it did not compile
    std::string messages;        // the SPIR-V generator's messages, when it had any
    // When it did not compile: the step that failed ("preprocess", "parse" or "link") with the shader's
    // logs, or why the compiler gave no answer (it crashed, or ran past the time limit) in `stopped`.
    std::string failedStep;
    std::string log;
    std::string debugLog;
    std::string stopped;
    // What the compiler said, as compilers print it: the errors when it did not compile, the warnings when it
    // did.
    std::vector<ShaderProblem> problems;
    bool compiled() const { return failedStep.empty() && stopped.empty(); }
};

// Compiles the jobs side by side (at most `atOnce` at a time, 0: one per core) and answers in their order.
// A job sent ahead with the same stage, name and source takes that answer instead. Never throws for what a
// source holds; any thread.
std::vector<GlslCompileResult> compileGlsl(const std::vector<GlslCompileJob>& jobs, size_t atOnce = 0);
// Sends a compile to the host ahead of need, one child at a time (the program is busy on the other cores
// meanwhile): the next compileGlsl of the same job takes its answer. A job already sent is not sent again.
void compileGlslAhead(const GlslCompileJob& job);

// The warnings of the last compile of each file that compiled with warnings, one a line, by the file's name
// in messages, and when that compile answered. A file's clean compile takes its entry away.
struct GlslWarnings {
    std::string text;
    std::chrono::steady_clock::time_point at;
};
std::map<std::string, GlslWarnings> glslWarnings();

// Compiles one small shader in this process, so that glslang's tables of built-in functions and variables
// exist before any compile runs in a child: each child then starts from them instead of parsing the built-in
// declarations again.
void prepareGlslCompiler();
// What a compiler host does before it takes work: glslang's process set-up and its tables.
void prepareGlslCompilerHost();

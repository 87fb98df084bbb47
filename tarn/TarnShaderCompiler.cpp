// The framework's reporting form of a compile: failures are printed as a block and kept for the reload's
// report, and answered with no SPIR-V; nothing throws.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "Diagnostics.h"
#include "FileInput.h"
#include "GlslCompiler.h"
#include "IsolatedTasks.h"
#include "TarnInternal.h"

namespace {

// The framework's block for a failed compile. Its log holds the compiler's problems one a line, each as
// compilers print them, so that the block says each problem once and editors can jump to it.
std::string failureText(const GlslCompileResult& result, const std::string& name, int glslangStage) {
    std::ostringstream text;
    text << "\nERROR:   Failed to ";
    if (!result.stopped.empty()) {
        text << "compile shader[" << name << "] of kind[" << glslangStageText(glslangStage)
             << "]: the compiler stopped, " << result.stopped;
    } else {
        text << result.failedStep << " shader[" << name << "] of kind[" << glslangStageText(glslangStage)
             << "]"
             << "\n         Log[" << shaderProblemsText(result.problems) << "]"
             << "\n         Debug-Log[" << result.debugLog << "]";
    }
    return text.str();
}

// Prints a failed compile's block; the reload's report keeps its problems.
void reportFailure(const std::string& text, const std::string& problems) {
    std::cout << printableLines(text) << std::endl;
    tarn::lastCompileFailure = problems;
}

} // namespace

// One per thread, so compiles running side by side do not overwrite each other's reason.
thread_local std::string tarn::lastCompileFailure;

int tarnGlslangStageForVulkanStage(VkShaderStageFlagBits stage) {
    return glslangStageOf(stage);
}

void tarnStartShaderCompilerHost() {
    startIsolatedTaskHost(prepareGlslCompilerHost);
    // The framework's own pipeline is the first to be built.
    tarn::compileInternalShadersAhead();
}

void tarnStopShaderCompilerHost() {
    stopIsolatedTaskHost();
}

void tarn::compileSourceAhead(const std::string& source, const char* name, int glslangStage) {
    compileGlslAhead({source, name, glslangStage});
}

void tarnCompileShaderFileAhead(const char* path, VkShaderStageFlagBits stage) {
    std::string source;
    std::string reason;
    // A file that cannot be read is reported by the build that needs it.
    if (readShaderBuildInput(path, source, reason)) {
        tarn::compileSourceAhead(source, path, tarnGlslangStageForVulkanStage(stage));
    }
}

std::vector<uint32_t> compileShaderSource(const char* source, const char* name, int glslangStage) {
    return compileShaderSource(std::string(source), name, glslangStage);
}

std::vector<uint32_t> compileShaderSource(const std::string& source, const char* name, int glslangStage) {
    const auto& stages = glslStages();
    if (std::none_of(stages.begin(), stages.end(),
                     [&](const GlslStage& row) { return row.glslang == glslangStage; })) {
        const std::string problem = shaderDisplayName(name) + ": error: no shader stage has the number " +
                                    std::to_string(glslangStage);
        reportFailure("\nERROR:   Failed to compile shader[" + shaderDisplayName(name) + "] of kind[" +
                          std::to_string(glslangStage) + "]: no shader stage has that number",
                      problem);
        return {};
    }
    GlslCompileResult result = std::move(compileGlsl({{source, name, glslangStage}}, 1).front());
    if (!result.compiled()) {
        reportFailure(failureText(result, shaderDisplayName(name), glslangStage),
                      shaderProblemsText(result.problems));
        return {};
    }
    if (!result.problems.empty()) {
        std::cout << printableLines(shaderProblemsText(result.problems)) << std::endl; // its warnings
    }
    if (!result.messages.empty()) {
        const std::string messages = printableLines(result.messages);
        std::cout << messages << std::flush;
        std::cout << "\nINFO:    Got messages for shader[" << printableLine(name) << " of kind["
                  << glslangStageText(glslangStage) << "]"
                  << "\n         Message[" << messages << "]" << std::endl;
    }
    return std::move(result.words);
}

/*
 * Turns GLSL text into SPIR-V and shader modules, keeping the compile apart from the reporting of
 * its outcome. Sources become compiler jobs in compileGlslTogether, and each result is turned into
 * a CompiledGlsl that carries a failure as text. Only when spirvOf takes the words is such a
 * failure printed and thrown, so a batch can be compiled first and each shader reported when it is
 * used. The createShaderModule overloads put file reading, include expansion and module creation
 * around that path.
 */
#include "Diagnostics.h"
#include "Shaders.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <stdexcept>

#include "FileInput.h"
#include "ShaderText.h"
#include "GlslCompiler.h"
#include "PipelineBuilder.h"
#include "Tarn.h"

namespace {

// The application compiles the stages of graphics and compute pipelines, the first six rows of the one
// stage table; any other stage is refused here, before a compile is sent.
int applicationStage(VkShaderStageFlagBits stage) {
    const int glslangStage = glslangStageOf(stage);
    // This throws at once instead of filling CompiledGlsl::error, so in compileGlslTogether one
    // unsupported stage stops the whole batch before its jobs are sent.
    if (glslangStage < 0 || glslangStage > glslangStageOf(VK_SHADER_STAGE_COMPUTE_BIT)) {
        throw std::runtime_error("Unsupported stage in compileGlslToSpirv (glslang).");
    }
    return glslangStage;
}

const char* exceptionStart(const std::string& step) {
    if (step == "preprocess") {
        return "glslang preprocessing failed for ";
    }
    if (step == "parse") {
        return "glslang parsing failed for ";
    }
    // Any step other than the two above is worded as linking, so a new step name in the compiler
    // needs its own branch here.
    return "glslang linking failed for ";
}

// The application's reporting form of a compile: `error` is what is thrown, `report` what is written.
CompiledGlsl reported(const GlslCompileResult& result, const std::string& name) {
    CompiledGlsl compiled;
    const std::string problems = shaderProblemsText(result.problems);
    if (!result.stopped.empty()) {
        compiled.error =
            "glslang compilation failed for " + name + ": the compiler stopped, " + result.stopped;
        compiled.report = "Failed to compile shader [" + name + "]: " + problems;
    } else if (!result.failedStep.empty()) {
        compiled.error = exceptionStart(result.failedStep) + name;
        compiled.report = "Failed to " + result.failedStep + " shader [" + name + "]: " + problems;
    } else {
        if (!result.messages.empty()) {
            compiled.messages = "INFO: Shader compilation messages for [" + name + "]: " + result.messages;
        }
        compiled.words = result.words;
    }
    // Kept on success too, where the text holds warnings for printWarnings.
    compiled.problems = problems;
    return compiled;
}

} // namespace

void printWarnings(const CompiledGlsl& compiled) {
    // A failed compile is skipped because its problems are already part of `report`, which spirvOf
    // prints.
    if (compiled.error.empty() && !compiled.problems.empty()) {
        std::cout << printableLines(compiled.problems)
                  << std::endl; // a compile that answered has warnings alone
    }
    if (!compiled.messages.empty()) {
        std::cout << printableLines(compiled.messages) << std::endl;
    }
}

std::string readFileContents(const std::string& path) {
    std::string contents;
    std::string reason;
    // The size limit and the regular-file check come from the reader, whose reason is passed on in
    // the exception.
    if (!readRegularFile(path, maxShaderFileBytes, contents, reason)) {
        throw std::runtime_error("Failed to open file [" + path + "]: " + reason);
    }
    return contents;
}

void compileGlslAhead(std::vector<GlslSource> sources) {
    for (const GlslSource& glsl : sources) {
        // The job is put together from the same three values as in compileGlslTogether; if the two
        // differed, the later request would not match the one sent ahead.
        compileGlslAhead(GlslCompileJob{glsl.source, glsl.name, applicationStage(glsl.stage)});
    }
}

std::vector<CompiledGlsl> compileGlslTogether(const std::vector<GlslSource>& sources) {
    std::vector<GlslCompileJob> jobs;
    for (const GlslSource& glsl : sources) {
        jobs.push_back({glsl.source, glsl.name, applicationStage(glsl.stage)});
    }
    const std::vector<GlslCompileResult> results = compileGlsl(jobs);
    std::vector<CompiledGlsl> compiled;
    for (size_t i = 0; i < results.size(); ++i) {
        // Results come back in job order, so index i gives the shader's name. A failed shader
        // fills its own entry and leaves the others usable.
        compiled.push_back(reported(results[i], sources[i].name));
    }
    return compiled;
}

CompiledGlsl compileGlsl(const std::string& source, const std::string& name, VkShaderStageFlagBits stage) {
    // One source gives one result, so front() exists. It is moved into the returned value before
    // the temporary vector goes away.
    return std::move(compileGlslTogether({{source, name, stage}}).front());
}

// Takes the compile by value so that the words can be moved out. The full log goes to standard
// error first, as the exception carries only the short text.
std::vector<uint32_t> spirvOf(CompiledGlsl compiled) {
    if (!compiled.error.empty()) {
        std::cerr << "ERROR: " << printableLines(compiled.report) << std::endl;
        throw std::runtime_error(compiled.error);
    }
    printWarnings(compiled);
    return std::move(compiled.words);
}

std::vector<uint32_t> compileGlslToSpirv(const std::string& source, const std::string& name,
                                         VkShaderStageFlagBits stage) {
    return spirvOf(compileGlsl(source, name, stage));
}

// The caller owns the module and destroys it, as createPipeline in the screen encoding does once
// its pipeline exists.
VkShaderModule createShaderModuleFromSpirv(VkDevice device, const std::vector<uint32_t>& spirv,
                                           const std::string& name) {
    VkShaderModule module = VK_NULL_HANDLE;
    if (createShaderModuleOf(device, spirv, module) != VK_SUCCESS) {
        throw std::runtime_error("Failed to create shader module for " + name);
    }
    return module;
}

VkShaderModule createShaderModule(VkDevice device, const std::string& path, VkShaderStageFlagBits stage,
                                  std::vector<uint32_t>* spirv) {
    // The path doubles as the shader's name, so compile errors point to the file.
    return createShaderModule(
        device, compileGlsl(withShaderIncludes(readFileContents(path), path), path, stage), path, spirv);
}

VkShaderModule createShaderModule(VkDevice device, CompiledGlsl compiled, const std::string& path,
                                  std::vector<uint32_t>* spirv) {
    // Warnings and messages are printed in here, ahead of the path line below; a failed compile
    // throws before that line.
    std::vector<uint32_t> words = spirvOf(std::move(compiled));
    std::cout << printableLine(path) << std::endl;
    const VkShaderModule module = createShaderModuleFromSpirv(device, words, path);
    // The words are handed out only after the module exists, so `*spirv` is unchanged when
    // creation throws.
    if (spirv != nullptr) {
        *spirv = std::move(words);
    }
    return module;
}

// The framework's reporting form of a compile: failures are printed as a block and kept for the reload's
// report, and answered with no SPIR-V; nothing throws.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "FileInput.h"
#include "GlslCompiler.h"
#include "IsolatedTasks.h"
#include "TarnInternal.h"

namespace {

std::string failureText(const GlslCompileResult& result, const char* name, int glslangStage) {
    std::ostringstream text;
    text << "\nERROR:   Failed to ";
    if (!result.stopped.empty()) {
        text << "compile shader[" << name << "] of kind[" << glslangStageText(glslangStage)
             << "]: the compiler stopped, " << result.stopped;
    } else {
        text << result.failedStep << " shader[" << name << "] of kind[" << glslangStageText(glslangStage)
             << "]"
             << "\n         Log[" << result.log << "]"
             << "\n         Debug-Log[" << result.debugLog << "]";
    }
    return text.str();
}

// Prints a failed compile's block and keeps it for the reload report.
void reportFailure(const std::string& text) {
    std::cout << text << std::endl;
    tarn::lastCompileFailure = text.substr(1);
}

} // namespace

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
    if (readRegularFile(path, maxShaderFileBytes, source, reason)) {
        tarn::compileSourceAhead(source, path, tarnGlslangStageForVulkanStage(stage));
    }
}

std::vector<uint32_t> compileShaderSource(const char* source, const char* name, int glslangStage) {
    const auto& stages = glslStages();
    if (std::none_of(stages.begin(), stages.end(),
                     [&](const GlslStage& row) { return row.glslang == glslangStage; })) {
        reportFailure("\nERROR:   Failed to compile shader[" + std::string(name) + "] of kind[" +
                      std::to_string(glslangStage) + "]: no shader stage has that number");
        return {};
    }
    GlslCompileResult result = std::move(compileGlsl({{source, name, glslangStage}}, 1).front());
    if (!result.compiled()) {
        reportFailure(failureText(result, name, glslangStage));
        return {};
    }
    if (!result.messages.empty()) {
        std::cout << result.messages << std::flush;
        std::cout << "\nINFO:    Got messages for shader[" << name << " of kind["
                  << glslangStageText(glslangStage) << "]"
                  << "\n         Message[" << result.messages << "]" << std::endl;
    }
    return std::move(result.words);
}

#include "Shaders.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <stdexcept>

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>

#include "FileInput.h"
#include "IsolatedTasks.h"
#include "Tarn.h"

namespace {

const glslang_resource_t* defaultResources() {
    static const glslang_resource_t resources = *glslang_default_resource();
    return &resources;
}

glslang_stage_t glslangStage(VkShaderStageFlagBits stage) {
    switch (stage) {
    case VK_SHADER_STAGE_VERTEX_BIT:
        return GLSLANG_STAGE_VERTEX;
    case VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT:
        return GLSLANG_STAGE_TESSCONTROL;
    case VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT:
        return GLSLANG_STAGE_TESSEVALUATION;
    case VK_SHADER_STAGE_GEOMETRY_BIT:
        return GLSLANG_STAGE_GEOMETRY;
    case VK_SHADER_STAGE_FRAGMENT_BIT:
        return GLSLANG_STAGE_FRAGMENT;
    case VK_SHADER_STAGE_COMPUTE_BIT:
        return GLSLANG_STAGE_COMPUTE;
    default:
        throw std::runtime_error("Unsupported stage in compileGlslToSpirv (glslang).");
    }
}

// Owns the glslang objects of one compilation so that every path releases them.
struct Compilation {
    glslang_shader_t* shader = nullptr;
    glslang_program_t* program = nullptr;
    ~Compilation() {
        if (program) {
            glslang_program_delete(program);
        }
        if (shader) {
            glslang_shader_delete(shader);
        }
    }
};

// A failed compile: the exception's text, and the report with glslang's log (file, line and reason).
struct CompileFailure : std::runtime_error {
    CompileFailure(const std::string& what, std::string fullReport)
        : std::runtime_error(what), report(std::move(fullReport)) {}
    std::string report;
};

[[noreturn]] void failCompilation(const char* step, const char* exceptionStart, const std::string& name,
                                  glslang_shader_t* shader) {
    const char* log = glslang_shader_get_info_log(shader);
    throw CompileFailure(exceptionStart + name,
                         "Failed to " + std::string(step) + " shader [" + name + "]: " + (log ? log : ""));
}

} // namespace

std::string readFileContents(const std::string& path) {
    std::string contents;
    std::string reason;
    if (!readRegularFile(path, maxShaderFileBytes, contents, reason)) {
        throw std::runtime_error("Failed to open file [" + path + "]: " + reason);
    }
    return contents;
}

namespace {

// The compiler's SPIR-V and the messages it gave with it, which the parent prints: children that run side by
// side would otherwise interleave them.
struct SpirvAndMessages {
    std::vector<uint32_t> words;
    std::string messages;
};

SpirvAndMessages compileInThisProcess(const std::string& source, const std::string& name,
                                      VkShaderStageFlagBits stage) {
    glslang_input_t input{};
    input.language = GLSLANG_SOURCE_GLSL;
    input.stage = glslangStage(stage);
    input.client = GLSLANG_CLIENT_VULKAN;
    input.client_version = GLSLANG_TARGET_VULKAN_1_1;
    input.target_language = GLSLANG_TARGET_SPV;
    input.target_language_version = GLSLANG_TARGET_SPV_1_3;
    input.code = source.c_str();
    input.default_version = 100;
    input.default_profile = GLSLANG_NO_PROFILE;
    input.messages = GLSLANG_MSG_DEFAULT_BIT;
    input.resource = defaultResources();

    Compilation compilation;
    compilation.shader = glslang_shader_create(&input);
    if (!glslang_shader_preprocess(compilation.shader, &input)) {
        failCompilation("preprocess", "glslang preprocessing failed for ", name, compilation.shader);
    }
    if (!glslang_shader_parse(compilation.shader, &input)) {
        failCompilation("parse", "glslang parsing failed for ", name, compilation.shader);
    }
    compilation.program = glslang_program_create();
    glslang_program_add_shader(compilation.program, compilation.shader);
    if (!glslang_program_link(compilation.program,
                              GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT)) {
        failCompilation("link", "glslang linking failed for ", name, compilation.shader);
    }
    glslang_program_SPIRV_generate(compilation.program, input.stage);
    SpirvAndMessages compiled;
    if (const char* messages = glslang_program_SPIRV_get_messages(compilation.program)) {
        compiled.messages = messages;
    }
    compiled.words.resize(glslang_program_SPIRV_get_size(compilation.program));
    glslang_program_SPIRV_get(compilation.program, compiled.words.data());
    return compiled;
}

// What a child hands back: "S", the compiler's messages and the words; or "E", the exception's text and the
// report.
std::string compileForParent(const GlslSource& glsl) {
    try {
        const SpirvAndMessages compiled = compileInThisProcess(glsl.source, glsl.name, glsl.stage);
        return packIsolatedParts({"S", compiled.messages,
                                  std::string(reinterpret_cast<const char*>(compiled.words.data()),
                                              compiled.words.size() * sizeof(uint32_t))});
    } catch (const CompileFailure& failure) {
        return packIsolatedParts({"E", failure.what(), failure.report});
    }
}

// A compile as an isolated task: its input is the stage, the name and the source.
constexpr const char* compileTaskName = "application: GLSL to SPIR-V";

std::string compileTaskInput(const GlslSource& glsl) {
    return packIsolatedParts({std::to_string(glsl.stage), glsl.name, glsl.source});
}

std::string compileTask(const std::string& input) {
    const std::vector<std::string> parts = unpackIsolatedParts(input);
    if (parts.size() != 3) {
        throw std::runtime_error("a compile's input was cut short");
    }
    return compileForParent({parts[2], parts[1], static_cast<VkShaderStageFlagBits>(std::stoul(parts[0]))});
}

[[maybe_unused]] const bool compileTaskRegistered = registerIsolatedTask(compileTaskName, compileTask);

CompiledGlsl fromChild(const IsolatedResult& compiled, const std::string& name) {
    CompiledGlsl result;
    const std::vector<std::string> parts = unpackIsolatedParts(compiled.output);
    std::string stopped;
    if (!compiled.finished) {
        stopped = "the compiler stopped, " + compiled.failure;
    } else if (parts.size() != 3 || (parts[0] != "S" && parts[0] != "E")) {
        stopped = "the compiler stopped, without an answer";
    }
    if (!stopped.empty()) {
        result.error = "glslang compilation failed for " + name + ": " + stopped;
        result.report = "Failed to compile shader [" + name + "]: " + stopped;
    } else if (parts[0] == "E") {
        result.error = parts[1];
        result.report = parts[2];
    } else {
        if (!parts[1].empty()) {
            result.messages = "INFO: Shader compilation messages for [" + name + "]: " + parts[1];
        }
        result.words.resize(parts[2].size() / sizeof(uint32_t));
        std::copy_n(parts[2].data(), result.words.size() * sizeof(uint32_t),
                    reinterpret_cast<char*>(result.words.data()));
    }
    return result;
}

} // namespace

namespace {

struct CompilesAhead {
    std::vector<GlslSource> sources;
    IsolatedBatch batch;
    bool sent = false;
};

CompilesAhead& compilesAhead() {
    static CompilesAhead ahead;
    return ahead;
}

bool sameSources(const std::vector<GlslSource>& a, const std::vector<GlslSource>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const GlslSource& x, const GlslSource& y) {
        return x.stage == y.stage && x.name == y.name && x.source == y.source;
    });
}

std::vector<IsolatedRequest> compileRequests(const std::vector<GlslSource>& sources) {
    std::vector<IsolatedRequest> requests;
    for (const GlslSource& glsl : sources) {
        glslangStage(glsl.stage); // an unsupported stage throws here, in this process
        // The compiler runs isolated: a hostile file may crash it or keep it busy for hours.
        requests.push_back({compileTaskName, compileTaskInput(glsl)});
    }
    return requests;
}

} // namespace

void compileGlslAhead(std::vector<GlslSource> sources) {
    CompilesAhead& ahead = compilesAhead();
    if (ahead.sent) {
        collectIsolatedTasks(ahead.batch); // answers nobody asked for
    }
    ahead.batch = sendIsolatedTasks(compileRequests(sources), tarnShaderCompileTimeLimit);
    ahead.sources = std::move(sources);
    ahead.sent = true;
}

std::vector<CompiledGlsl> compileGlslTogether(const std::vector<GlslSource>& sources) {
    CompilesAhead& ahead = compilesAhead();
    std::vector<IsolatedResult> compiled;
    if (ahead.sent) {
        ahead.sent = false;
        compiled = collectIsolatedTasks(ahead.batch);
        if (!sameSources(ahead.sources, sources)) {
            compiled.clear(); // a file changed in between: its answers are for other sources
        }
    }
    if (compiled.empty()) {
        compiled = runIsolatedTasks(compileRequests(sources), tarnShaderCompileTimeLimit);
    }
    std::vector<CompiledGlsl> results;
    for (size_t i = 0; i < sources.size(); ++i) {
        results.push_back(fromChild(compiled[i], sources[i].name));
    }
    return results;
}

CompiledGlsl compileGlsl(const std::string& source, const std::string& name, VkShaderStageFlagBits stage) {
    return std::move(compileGlslTogether({{source, name, stage}}).front());
}

std::vector<uint32_t> spirvOf(CompiledGlsl compiled) {
    if (!compiled.error.empty()) {
        std::cerr << "ERROR: " << compiled.report << std::endl;
        throw std::runtime_error(compiled.error);
    }
    if (!compiled.messages.empty()) {
        std::cout << compiled.messages << std::endl;
    }
    return std::move(compiled.words);
}

std::vector<uint32_t> compileGlslToSpirv(const std::string& source, const std::string& name,
                                         VkShaderStageFlagBits stage) {
    return spirvOf(compileGlsl(source, name, stage));
}

VkShaderModule createShaderModuleFromSpirv(VkDevice device, const std::vector<uint32_t>& spirv,
                                           const std::string& name) {
    // A forced unroll of a long loop takes the driver seconds to minutes: it unrolls by its own bounds
    // instead.
    const std::vector<uint32_t> words = tarnWithoutForcedUnrolling(spirv);
    VkShaderModuleCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    createInfo.codeSize = words.size() * sizeof(uint32_t);
    createInfo.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device, &createInfo, nullptr, &module) != VK_SUCCESS) {
        throw std::runtime_error("Failed to create shader module for " + name);
    }
    return module;
}

VkShaderModule createShaderModule(VkDevice device, const std::string& path, VkShaderStageFlagBits stage,
                                  std::vector<uint32_t>* spirv) {
    return createShaderModule(device, compileGlsl(readFileContents(path), path, stage), path, spirv);
}

VkShaderModule createShaderModule(VkDevice device, CompiledGlsl compiled, const std::string& path,
                                  std::vector<uint32_t>* spirv) {
    std::vector<uint32_t> words = spirvOf(std::move(compiled));
    std::cout << path << std::endl;
    const VkShaderModule module = createShaderModuleFromSpirv(device, words, path);
    if (spirv != nullptr) {
        *spirv = std::move(words);
    }
    return module;
}

/*
 * Compiles GLSL to SPIR-V with glslang, running the compiler in isolated tasks rather than in the
 * calling process, and makes Vulkan shader modules from the words. Each source is packed into a
 * request string, unpacked and compiled in the child, and the child's answer string is decoded
 * into words or an error with its report. compileGlslAhead may send a batch early; the next
 * compileGlslTogether collects it and uses its answers only if the sources are still the same.
 * That one pending batch is shared by the whole process, so calls that touch it must not overlap.
 */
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

// A value outside the six cases, a combination of stage bits included, throws. compileRequests
// calls this just for that throw, before a request is sent.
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
    // The program goes first because it still refers to the shader attached to it. Either pointer
    // may be null, as when parsing fails before the program exists.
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
    CompileFailure(const std::string& what, std::string report)
        : std::runtime_error(what), report(std::move(report)) {}
    std::string report;
};

// Both texts are built before the throw unwinds the caller's Compilation, which deletes the shader
// and with it the log. A null log becomes an empty text.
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

// Preprocess, parse, link and generate must run in this order, each working on the result of the
// one before. A failure in the first three throws CompileFailure, and Compilation releases
// whatever exists by then.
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

// What a child hands back: 'S', the length of the messages (8 bytes), the messages and the words; or 'E', the
// exception's text, a NUL and the report.
std::string compileForParent(const GlslSource& glsl) {
    try {
        const SpirvAndMessages compiled = compileInThisProcess(glsl.source, glsl.name, glsl.stage);
        const uint64_t messageBytes = compiled.messages.size();
        // The length prefix is needed because messages and words follow each other without a
        // separator, and the words may contain any byte, zero included. With 20 bytes of messages
        // the words start at 1 + 8 + 20 = 29.
        return "S" + std::string(reinterpret_cast<const char*>(&messageBytes), sizeof messageBytes) +
               compiled.messages +
               std::string(reinterpret_cast<const char*>(compiled.words.data()),
                           compiled.words.size() * sizeof(uint32_t));
    } catch (const CompileFailure& failure) {
        // A NUL can separate the two texts because what() ends at its first NUL, so the
        // exception's text cannot contain one.
        return "E" + std::string(failure.what()) + '\0' + failure.report;
    }
}

// A compile as an isolated task: the stage (4 bytes), the name's length (8 bytes), the name and the source.
constexpr const char* compileTaskName = "application: GLSL to SPIR-V";

// Must stay in step with compileTask, which reads the fields back by position. For the name
// "a.vert" the source begins at byte 4 + 8 + 6 = 18.
std::string compileTaskInput(const GlslSource& glsl) {
    const uint32_t stage = glsl.stage;
    const uint64_t nameBytes = glsl.name.size();
    return std::string(reinterpret_cast<const char*>(&stage), sizeof stage) +
           std::string(reinterpret_cast<const char*>(&nameBytes), sizeof nameBytes) + glsl.name + glsl.source;
}

// Undoes compileTaskInput. The numbers are copied bytewise since the string's data need not be
// aligned for them; whatever follows the name is the source.
std::string compileTask(const std::string& input) {
    uint32_t stage = 0;
    uint64_t nameBytes = 0;
    std::copy_n(input.data(), sizeof stage, reinterpret_cast<char*>(&stage));
    std::copy_n(input.data() + sizeof stage, sizeof nameBytes, reinterpret_cast<char*>(&nameBytes));
    const size_t nameStart = sizeof stage + sizeof nameBytes;
    GlslSource glsl{input.substr(nameStart + nameBytes), input.substr(nameStart, nameBytes),
                    static_cast<VkShaderStageFlagBits>(stage)};
    return compileForParent(glsl);
}

[[maybe_unused]] const bool compileTaskRegistered = registerIsolatedTask(compileTaskName, compileTask);

// Callers tell failure from success by a non-empty error. The order of the checks matters: an
// unfinished or empty answer comes first, so that output[0] exists for the 'E' check, and the
// lengths are checked last, before the words are copied.
CompiledGlsl fromChild(const IsolatedResult& compiled, const std::string& name) {
    CompiledGlsl result;
    const std::string& output = compiled.output;
    uint64_t messageBytes = 0;
    // An answer too short for the length field leaves messageBytes at 0, so wordsStart is 9 and
    // the length check below reports it as cut short.
    if (output.size() > sizeof messageBytes && output[0] == 'S') {
        std::copy_n(output.data() + 1, sizeof messageBytes, reinterpret_cast<char*>(&messageBytes));
    }
    const size_t wordsStart = 1 + sizeof messageBytes + messageBytes;
    if (!compiled.finished || output.empty()) {
        const std::string reason =
            "the compiler stopped, " + (compiled.finished ? "without an answer" : compiled.failure);
        result.error = "glslang compilation failed for " + name + ": " + reason;
        result.report = "Failed to compile shader [" + name + "]: " + reason;
    } else if (output[0] == 'E') {
        const size_t separator = output.find('\0');
        // Without a separator, find gives npos and a count of npos - 1 still reaches the end, so
        // the text after the 'E' serves as error and report alike.
        result.error = output.substr(1, separator - 1);
        result.report = separator == std::string::npos ? result.error : output.substr(separator + 1);
    } else if (output.size() < wordsStart || messageBytes > output.size()) {
        // Comparing messageBytes by itself catches a huge value, for which the sum in wordsStart
        // wraps round and could look small enough.
        result.error = "glslang compilation failed for " + name + ": the compiler's answer was cut short";
        result.report = "Failed to compile shader [" + name + "]: the compiler's answer was cut short";
    } else {
        if (messageBytes > 0) {
            std::cout << "INFO: Shader compilation messages for [" << name
                      << "]: " << output.substr(1 + sizeof messageBytes, messageBytes) << std::endl;
        }
        // The division drops a trailing part of a word. An answer of 429 bytes with 20 bytes of
        // messages has its words at 29 and yields 400 / 4 = 100 of them.
        result.words.resize((output.size() - wordsStart) / sizeof(uint32_t));
        std::copy_n(output.data() + wordsStart, result.words.size() * sizeof(uint32_t),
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

// Order counts, since answers are matched to sources by index. The four-iterator std::equal also
// returns false for lists of different length.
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

// Returns one result per source, in the same order; a failed compile fills that result's error
// instead of throwing. A pending batch is used up by this call even when its answers do not fit.
std::vector<CompiledGlsl> compileGlslTogether(const std::vector<GlslSource>& sources) {
    CompilesAhead& ahead = compilesAhead();
    std::vector<IsolatedResult> compiled;
    if (ahead.sent) {
        // Cleared before collecting, so that the batch is not collected a second time if that call
        // throws.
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

// Goes through the same pending batch: one sent ahead for several files is collected and dropped
// by this call, and this source is then compiled anew.
CompiledGlsl compileGlsl(const std::string& source, const std::string& name, VkShaderStageFlagBits stage) {
    return std::move(compileGlslTogether({{source, name, stage}}).front());
}

std::vector<uint32_t> compileGlslToSpirv(const std::string& source, const std::string& name,
                                         VkShaderStageFlagBits stage) {
    CompiledGlsl compiled = compileGlsl(source, name, stage);
    if (!compiled.error.empty()) {
        std::cerr << "ERROR: " << compiled.report << std::endl;
        throw std::runtime_error(compiled.error);
    }
    return std::move(compiled.words);
}

// The caller owns the returned module and has to destroy it. Vulkan takes codeSize in bytes, while
// the vector counts 32-bit words.
VkShaderModule createShaderModuleFromSpirv(VkDevice device, const std::vector<uint32_t>& words,
                                           const std::string& name) {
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
    std::vector<uint32_t> words = compileGlslToSpirv(readFileContents(path), path, stage);
    std::cout << path << std::endl;
    const VkShaderModule module = createShaderModuleFromSpirv(device, words, path);
    // Moved out only now, since creating the module reads the words. A caller that passes null
    // does not want them.
    if (spirv != nullptr) {
        *spirv = std::move(words);
    }
    return module;
}

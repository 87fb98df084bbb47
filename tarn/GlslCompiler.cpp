#include "GlslCompiler.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>

#include "IsolatedTasks.h"
#include "Tarn.h"

namespace {

const glslang_resource_t* defaultResources() {
    static const glslang_resource_t resources = *glslang_default_resource();
    return &resources;
}

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// Owns the glslang objects of one compilation so that every path releases them.
struct Compilation {
    glslang_shader_t* shader = nullptr;
    glslang_program_t* program = nullptr;
    Compilation() = default;
    Compilation(const Compilation&) = delete;
    Compilation& operator=(const Compilation&) = delete;
    ~Compilation() {
        if (program != nullptr) {
            glslang_program_delete(program);
        }
        if (shader != nullptr) {
            glslang_shader_delete(shader);
        }
    }
};

GlslCompileResult failedAt(const char* step, glslang_shader_t* shader) {
    GlslCompileResult result;
    result.failedStep = step;
    result.log = orEmpty(glslang_shader_get_info_log(shader));
    result.debugLog = orEmpty(glslang_shader_get_info_debug_log(shader));
    return result;
}

GlslCompileResult compileInThisProcess(const GlslCompileJob& job) {
    glslang_input_t input{};
    input.language = GLSLANG_SOURCE_GLSL;
    input.stage = static_cast<glslang_stage_t>(job.glslangStage);
    input.client = GLSLANG_CLIENT_VULKAN;
    input.client_version = GLSLANG_TARGET_VULKAN_1_1;
    input.target_language = GLSLANG_TARGET_SPV;
    input.target_language_version = GLSLANG_TARGET_SPV_1_3;
    input.code = job.source.c_str();
    input.default_version = 100;
    input.default_profile = GLSLANG_NO_PROFILE;
    input.force_default_version_and_profile = 0;
    input.forward_compatible = 0;
    input.messages = GLSLANG_MSG_DEFAULT_BIT;
    input.resource = defaultResources();

    Compilation compilation;
    compilation.shader = glslang_shader_create(&input);
    if (!glslang_shader_preprocess(compilation.shader, &input)) {
        return failedAt("preprocess", compilation.shader);
    }
    if (!glslang_shader_parse(compilation.shader, &input)) {
        return failedAt("parse", compilation.shader);
    }
    compilation.program = glslang_program_create();
    glslang_program_add_shader(compilation.program, compilation.shader);
    if (!glslang_program_link(compilation.program,
                              GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT)) {
        return failedAt("link", compilation.shader);
    }
    glslang_program_SPIRV_generate(compilation.program, input.stage);
    GlslCompileResult result;
    result.messages = orEmpty(glslang_program_SPIRV_get_messages(compilation.program));
    result.words.resize(glslang_program_SPIRV_get_size(compilation.program));
    glslang_program_SPIRV_get(compilation.program, result.words.data());
    return result;
}

// A compile as an isolated task. Its input: the glslang stage, the name and the source. Its answer: "S", the
// generator's messages and the words; or "E", the failed step and the two logs.
constexpr const char* compileTaskName = "GLSL to SPIR-V";

std::string taskInput(const GlslCompileJob& job) {
    return packIsolatedParts({std::to_string(job.glslangStage), job.name, job.source});
}

std::string compileTask(const std::string& input) {
    const std::vector<std::string> parts = unpackIsolatedParts(input);
    if (parts.size() != 3) {
        throw std::runtime_error("a compile's input was cut short");
    }
    const GlslCompileResult result = compileInThisProcess({parts[2], parts[1], std::stoi(parts[0])});
    if (!result.compiled()) {
        return packIsolatedParts({"E", result.failedStep, result.log, result.debugLog});
    }
    return packIsolatedParts({"S", result.messages,
                              std::string(reinterpret_cast<const char*>(result.words.data()),
                                          result.words.size() * sizeof(uint32_t))});
}

[[maybe_unused]] const bool compileTaskRegistered = registerIsolatedTask(compileTaskName, compileTask);

[[maybe_unused]] const bool hostPreparationRegistered =
    (registerIsolatedHostPreparation(prepareGlslCompilerHost), true);

GlslCompileResult fromAnswer(const IsolatedResult& answer) {
    GlslCompileResult result;
    const std::vector<std::string> parts = unpackIsolatedParts(answer.output);
    if (!answer.finished) {
        result.stopped = answer.failure;
    } else if (parts.size() == 4 && parts[0] == "E") {
        result.failedStep = parts[1];
        result.log = parts[2];
        result.debugLog = parts[3];
    } else if (parts.size() == 3 && parts[0] == "S") {
        result.messages = parts[1];
        result.words.resize(parts[2].size() / sizeof(uint32_t));
        std::copy_n(parts[2].data(), result.words.size() * sizeof(uint32_t),
                    reinterpret_cast<char*>(result.words.data()));
    } else {
        result.stopped = "without an answer";
    }
    return result;
}

using JobKey = std::tuple<int, std::string, std::string>;

JobKey keyOf(const GlslCompileJob& job) {
    return {job.glslangStage, job.name, job.source};
}

// Compiles sent ahead, by stage, name and source; shared by every thread that compiles.
struct CompilesAhead {
    std::mutex mutex;
    std::map<JobKey, IsolatedBatch> sent;
};

CompilesAhead& compilesAhead() {
    static CompilesAhead ahead;
    return ahead;
}

// Moves the compiles sent ahead for the job's file (its stage and name) with another source out of the store.
void takeStale(CompilesAhead& store, const GlslCompileJob& job, std::vector<IsolatedBatch>& stale) {
    for (auto entry = store.sent.begin(); entry != store.sent.end();) {
        if (std::get<0>(entry->first) == job.glslangStage && std::get<1>(entry->first) == job.name) {
            stale.push_back(std::move(entry->second));
            entry = store.sent.erase(entry);
        } else {
            ++entry;
        }
    }
}

} // namespace

const std::vector<GlslStage>& glslStages() {
    static const std::vector<GlslStage> stages = {
        {VK_SHADER_STAGE_VERTEX_BIT, GLSLANG_STAGE_VERTEX, "GLSLANG_STAGE_VERTEX"},
        {VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, GLSLANG_STAGE_TESSCONTROL, "GLSLANG_STAGE_TESSCONTROL"},
        {VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, GLSLANG_STAGE_TESSEVALUATION,
         "GLSLANG_STAGE_TESSEVALUATION"},
        {VK_SHADER_STAGE_GEOMETRY_BIT, GLSLANG_STAGE_GEOMETRY, "GLSLANG_STAGE_GEOMETRY"},
        {VK_SHADER_STAGE_FRAGMENT_BIT, GLSLANG_STAGE_FRAGMENT, "GLSLANG_STAGE_FRAGMENT"},
        {VK_SHADER_STAGE_COMPUTE_BIT, GLSLANG_STAGE_COMPUTE, "GLSLANG_STAGE_COMPUTE"},
        {VK_SHADER_STAGE_RAYGEN_BIT_KHR, GLSLANG_STAGE_RAYGEN, "GLSLANG_STAGE_RAYGEN_NV"},
        {VK_SHADER_STAGE_INTERSECTION_BIT_KHR, GLSLANG_STAGE_INTERSECT, "GLSLANG_STAGE_INTERSECT_NV"},
        {VK_SHADER_STAGE_ANY_HIT_BIT_KHR, GLSLANG_STAGE_ANYHIT, "GLSLANG_STAGE_ANYHIT_NV"},
        {VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, GLSLANG_STAGE_CLOSESTHIT, "GLSLANG_STAGE_CLOSESTHIT_NV"},
        {VK_SHADER_STAGE_MISS_BIT_KHR, GLSLANG_STAGE_MISS, "GLSLANG_STAGE_MISS_NV"},
        {VK_SHADER_STAGE_CALLABLE_BIT_KHR, GLSLANG_STAGE_CALLABLE, "GLSLANG_STAGE_CALLABLE_NV"},
        {VK_SHADER_STAGE_TASK_BIT_EXT, GLSLANG_STAGE_TASK, "GLSLANG_STAGE_TASK_NV"},
        {VK_SHADER_STAGE_MESH_BIT_EXT, GLSLANG_STAGE_MESH, "GLSLANG_STAGE_MESH_NV"}};
    return stages;
}

int glslangStageOf(VkShaderStageFlagBits stage) {
    for (const GlslStage& row : glslStages()) {
        if (row.vulkan == stage) {
            return row.glslang;
        }
    }
    return -1;
}

std::string glslangStageText(int glslangStage) {
    for (const GlslStage& row : glslStages()) {
        if (row.glslang == glslangStage) {
            return row.text;
        }
    }
    return std::to_string(glslangStage);
}

std::vector<GlslCompileResult> compileGlsl(const std::vector<GlslCompileJob>& jobs, size_t atOnce) {
    // Answers sent ahead are taken; the rest are sent now, together.
    std::vector<IsolatedBatch> ahead(jobs.size());
    std::vector<bool> wasSentAhead(jobs.size(), false);
    std::vector<IsolatedRequest> requests;
    std::vector<size_t> requested;
    std::vector<IsolatedBatch> staleAhead;
    {
        CompilesAhead& store = compilesAhead();
        std::lock_guard<std::mutex> lock(store.mutex);
        for (size_t i = 0; i < jobs.size(); ++i) {
            const auto sent = store.sent.find(keyOf(jobs[i]));
            if (sent != store.sent.end()) {
                ahead[i] = std::move(sent->second);
                store.sent.erase(sent);
                wasSentAhead[i] = true;
            } else {
                requests.push_back({compileTaskName, taskInput(jobs[i])});
                requested.push_back(i);
                takeStale(store, jobs[i], staleAhead);
            }
        }
    }
    for (const IsolatedBatch& stale : staleAhead) {
        collectIsolatedTasks(stale); // sent for a source the file no longer holds: nobody asks for them
    }
    std::vector<GlslCompileResult> results(jobs.size());
    if (!requests.empty()) {
        const std::vector<IsolatedResult> answers = runIsolatedTasks(
            requests, tarnShaderCompileTimeLimit, atOnce == 0 ? isolatedRunsAtOnce() : atOnce);
        for (size_t k = 0; k < requested.size(); ++k) {
            results[requested[k]] = fromAnswer(answers[k]);
        }
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (wasSentAhead[i]) {
            results[i] = fromAnswer(collectIsolatedTasks(ahead[i]).front());
        }
    }
    return results;
}

void compileGlslAhead(const GlslCompileJob& job) {
    CompilesAhead& store = compilesAhead();
    std::lock_guard<std::mutex> lock(store.mutex);
    JobKey key = keyOf(job);
    if (store.sent.count(key) == 0) {
        store.sent.emplace(std::move(key), sendIsolatedTasks({{compileTaskName, taskInput(job)}},
                                                             tarnShaderCompileTimeLimit, 1));
    }
}

void prepareGlslCompiler() {
    // The tables are made for every stage of a language version at once, on the first compile of that
    // version: the program's shaders are all "#version 450".
    compileInThisProcess({"#version 450\nvoid main() {}\n", "built-in tables", GLSLANG_STAGE_VERTEX});
}

void prepareGlslCompilerHost() {
    glslang_initialize_process();
    prepareGlslCompiler();
}

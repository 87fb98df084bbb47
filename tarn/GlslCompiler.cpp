#include "GlslCompiler.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>

#include <glslang/Include/glslang_c_shader_types.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "IsolatedTasks.h"
#include "ShaderText.h"
#include "Tarn.h"

namespace {

// The includes of the build input being compiled, served to the compiler from the input itself: the files
// were read with the shader, and a compile never reads the disk.
struct ServedIncludes : glslang::TShader::Includer {
    const std::vector<ShaderInclude>& includes;
    std::vector<std::string> texts; // what the compiler reads of each, kept until it lets go
    explicit ServedIncludes(const std::vector<ShaderInclude>& served) : includes(served) {
        for (const ShaderInclude& include : includes) {
            texts.push_back(compilerText(include.content));
        }
    }
    IncludeResult* includeLocal(const char* header, const char*, size_t depth) override {
        if (depth > maxShaderIncludeDepth) {
            return nullptr; // the log says which directive
        }
        for (size_t i = 0; i < includes.size(); ++i) {
            if (includes[i].name == header && includes[i].refusal.empty()) {
                return new IncludeResult(includes[i].path, texts[i].data(), texts[i].size(), nullptr);
            }
        }
        return nullptr;
    }
    IncludeResult* includeSystem(const char*, const char*, size_t) override { return nullptr; }
    void releaseInclude(IncludeResult* result) override { delete result; }
};

// The compiler reads `#include` only once its extension is on: for a file that includes, the program turns
// it on ahead of the file's text, which keeps the file's own line numbers.
const char* const includePreamble = "#extension GL_GOOGLE_include_directive : require\n";

constexpr auto shaderMessages = EShMsgDefault;
constexpr auto linkMessages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);

GlslCompileResult failedAt(const char* step, glslang::TShader& shader) {
    GlslCompileResult result;
    result.failedStep = step;
    result.log = shader.getInfoLog();
    result.debugLog = shader.getInfoDebugLog();
    return result;
}

void prepareShader(glslang::TShader& shader, const char* const* text, const char* const* name,
                   EShLanguage stage, bool includes) {
    shader.setStringsWithLengthsAndNames(text, nullptr, name, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
    if (includes) {
        shader.setPreamble(includePreamble);
    }
}

GlslCompileResult compileInThisProcess(const GlslCompileJob& job) {
    const ShaderBuildInput input = splitShaderBuildInput(job.source);
    const std::string text = compilerText(input.source);
    const std::string name = shaderDisplayName(job.name);
    const char* const textPointer = text.c_str();
    const char* const namePointer = name.c_str();
    const auto stage = static_cast<EShLanguage>(job.glslangStage);
    const bool includes = !input.includes.empty();
    ServedIncludes served(input.includes);
    {
        // Preprocessed alone first, so that a failure names its step as the framework's messages do.
        glslang::TShader shader(stage);
        prepareShader(shader, &textPointer, &namePointer, stage, includes);
        std::string preprocessed;
        if (!shader.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, shaderMessages,
                               &preprocessed, served)) {
            return failedAt("preprocess", shader);
        }
    }
    glslang::TShader shader(stage);
    prepareShader(shader, &textPointer, &namePointer, stage, includes);
    if (!shader.parse(GetDefaultResources(), 100, false, shaderMessages, served)) {
        return failedAt("parse", shader);
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(linkMessages)) {
        return failedAt("link", shader);
    }
    GlslCompileResult result;
    result.log = shader.getInfoLog(); // its warnings
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.validate = true;
    glslang::GlslangToSpv(*program.getIntermediate(stage), result.words, &logger, &options);
    result.messages = logger.getAllMessages();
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
                                          result.words.size() * sizeof(uint32_t)),
                              result.log});
}

[[maybe_unused]] const bool compileTaskRegistered = registerIsolatedTask(compileTaskName, compileTask);

[[maybe_unused]] const bool hostPreparationRegistered =
    (registerIsolatedHostPreparation(prepareGlslCompilerHost), true);

GlslCompileResult fromAnswer(const IsolatedResult& answer, const GlslCompileJob& job) {
    GlslCompileResult result;
    const std::vector<std::string> parts = unpackIsolatedParts(answer.output);
    if (!answer.finished) {
        result.stopped = answer.failure;
    } else if (parts.size() == 4 && parts[0] == "E") {
        result.failedStep = parts[1];
        result.log = parts[2];
        result.debugLog = parts[3];
    } else if (parts.size() == 4 && parts[0] == "S") {
        result.messages = parts[1];
        result.words.resize(parts[2].size() / sizeof(uint32_t));
        std::copy_n(parts[2].data(), result.words.size() * sizeof(uint32_t),
                    reinterpret_cast<char*>(result.words.data()));
        result.log = parts[3];
    } else {
        result.stopped = "without an answer";
    }
    const std::string name = shaderDisplayName(job.name);
    if (!result.stopped.empty()) {
        result.problems = {{name, 0, false, "the compiler stopped, " + result.stopped}};
    } else {
        result.problems = problemsOfCompilerLog(result.log, name, splitShaderBuildInput(job.source).includes);
        if (!result.compiled() && result.problems.empty()) {
            result.problems = {{name, 0, false, "the " + result.failedStep + " step failed"}};
        }
    }
    return result;
}

// What can be said of a source before it is compiled: an empty file, or a byte no shader may hold. Such a
// source is answered here; it never reaches the compiler, whose own message would name something else.
std::optional<GlslCompileResult> refusedBeforeCompiling(const GlslCompileJob& job) {
    const std::string text = compilerText(splitShaderBuildInput(job.source).source);
    const std::string name = shaderDisplayName(job.name);
    GlslCompileResult result;
    result.failedStep = "preprocess";
    if (text.find_first_not_of(" \t\n\v\f") == std::string::npos) {
        result.problems = {
            {name, 0, false, text.empty() ? "the file is empty" : "the file holds only blanks"}};
    } else if (ShaderProblem unusable = unusableByte(text, name); unusable.line > 0) {
        result.problems = {std::move(unusable)};
    } else {
        return std::nullopt;
    }
    result.log = shaderProblemsText(result.problems);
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

struct WarningStore {
    std::mutex mutex;
    std::map<std::string, GlslWarnings> byFile;
};

WarningStore& warningStore() {
    static WarningStore store;
    return store;
}

void keepWarnings(const GlslCompileJob& job, const GlslCompileResult& result) {
    if (!result.compiled()) {
        return; // its errors are the news; what it warned of before still stands
    }
    WarningStore& store = warningStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    const std::string name = shaderDisplayName(job.name);
    if (result.problems.empty()) {
        store.byFile.erase(name);
    } else {
        store.byFile[name] = {shaderProblemsText(result.problems), std::chrono::steady_clock::now()};
    }
}

} // namespace

std::map<std::string, GlslWarnings> glslWarnings() {
    WarningStore& store = warningStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.byFile;
}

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
    std::vector<std::optional<GlslCompileResult>> answeredHere(jobs.size());
    {
        CompilesAhead& store = compilesAhead();
        std::lock_guard<std::mutex> lock(store.mutex);
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (std::optional<GlslCompileResult> refused = refusedBeforeCompiling(jobs[i])) {
                answeredHere[i] = std::move(*refused);
                continue;
            }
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
            results[requested[k]] = fromAnswer(answers[k], jobs[requested[k]]);
        }
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (wasSentAhead[i]) {
            results[i] = fromAnswer(collectIsolatedTasks(ahead[i]).front(), jobs[i]);
        } else if (answeredHere[i]) {
            results[i] = std::move(*answeredHere[i]);
        }
        keepWarnings(jobs[i], results[i]);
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
    glslang::InitializeProcess();
    prepareGlslCompiler();
}

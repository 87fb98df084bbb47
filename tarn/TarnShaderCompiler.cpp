/*
 * Turns GLSL into SPIR-V with glslang, run as an isolated task so that a crash or an endless
 * compile does not take the program with it. compileShaderSource packs stage, name and source into
 * a task, or picks up one that compileSourceAhead sent earlier, and waits for the answer. That
 * answer is one string whose first character tells SPIR-V from an error text. Failures are printed
 * and also left in lastCompileFailure for the calling thread. The task host has to be started
 * before anything is sent ahead.
 */
#include <cstdio>
#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <tuple>
#include <sstream>
#include <stdexcept>
#include <string>

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>

#include "FileInput.h"
#include "IsolatedTasks.h"
#include "TarnInternal.h"

namespace {

// The static copy lives as long as the process, so the pointer placed in glslang's input stays
// valid.
const glslang_resource_t* defaultResources() {
    static const glslang_resource_t resources = *glslang_default_resource();
    return &resources;
}

std::string stageText(int stage) {
    static const char* names[] = {
        "GLSLANG_STAGE_VERTEX",        "GLSLANG_STAGE_TESSCONTROL",  "GLSLANG_STAGE_TESSEVALUATION",
        "GLSLANG_STAGE_GEOMETRY",      "GLSLANG_STAGE_FRAGMENT",     "GLSLANG_STAGE_COMPUTE",
        "GLSLANG_STAGE_RAYGEN_NV",     "GLSLANG_STAGE_INTERSECT_NV", "GLSLANG_STAGE_ANYHIT_NV",
        "GLSLANG_STAGE_CLOSESTHIT_NV", "GLSLANG_STAGE_MISS_NV",      "GLSLANG_STAGE_CALLABLE_NV",
        "GLSLANG_STAGE_TASK_NV",       "GLSLANG_STAGE_MESH_NV"};
    // The table follows the numbering of glslang's stages, so 4 gives the fragment stage. The
    // bound must match its 14 entries; -1 or 14 comes out as a plain number.
    if (stage >= 0 && stage < 14) {
        return names[stage];
    }
    return std::to_string(stage);
}

const char* orEmpty(const char* text) {
    return text ? text : "";
}

// Reads the logs out of the shader object, so it has to run before that is deleted. The text
// starts with a newline that reportFailure later strips.
std::string failureText(const char* what, glslang_shader_t* shader, const char* name, int stage) {
    std::ostringstream text;
    text << "\nERROR:   Failed to " << what << " shader[" << name << "] of kind[" << stageText(stage) << "]"
         << "\n         Log[" << orEmpty(glslang_shader_get_info_log(shader)) << "]"
         << "\n         Debug-Log[" << orEmpty(glslang_shader_get_info_debug_log(shader)) << "]";
    return text.str();
}

// Prints a failed compile's block and keeps it for the reload report.
void reportFailure(const std::string& text) {
    std::cout << text << std::endl;
    // Drops the leading newline for the report. The text must not be empty, or substr would throw.
    tarn::lastCompileFailure = text.substr(1);
}

} // namespace

// One per thread, so compiles running side by side do not overwrite each other's reason.
thread_local std::string tarn::lastCompileFailure;

int tarnGlslangStageForVulkanStage(VkShaderStageFlagBits stage) {
    switch (stage) {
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
    case VK_SHADER_STAGE_TASK_BIT_EXT:
        return GLSLANG_STAGE_TASK;
    case VK_SHADER_STAGE_MESH_BIT_EXT:
        return GLSLANG_STAGE_MESH;
    case VK_SHADER_STAGE_RAYGEN_BIT_KHR:
        return GLSLANG_STAGE_RAYGEN;
    case VK_SHADER_STAGE_ANY_HIT_BIT_KHR:
        return GLSLANG_STAGE_ANYHIT;
    case VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR:
        return GLSLANG_STAGE_CLOSESTHIT;
    case VK_SHADER_STAGE_MISS_BIT_KHR:
        return GLSLANG_STAGE_MISS;
    case VK_SHADER_STAGE_INTERSECTION_BIT_KHR:
        return GLSLANG_STAGE_INTERSECT;
    case VK_SHADER_STAGE_CALLABLE_BIT_KHR:
        return GLSLANG_STAGE_CALLABLE;
    default:
        // Covers the vertex stage and every value not listed, a combination of several stage bits
        // included.
        return GLSLANG_STAGE_VERTEX;
    }
}

namespace {

// 'S' and the SPIR-V words, or 'E' and the failure's block of text.
std::string compileInThisProcess(const char* source, const char* name, int glslangStage) {
    glslang_input_t input{};
    input.language = GLSLANG_SOURCE_GLSL;
    input.stage = static_cast<glslang_stage_t>(glslangStage);
    input.client = GLSLANG_CLIENT_VULKAN;
    input.client_version = GLSLANG_TARGET_VULKAN_1_1;
    input.target_language = GLSLANG_TARGET_SPV;
    input.target_language_version = GLSLANG_TARGET_SPV_1_3;
    input.code = source;
    // Applies to a source without a #version of its own; since nothing is forced, a version given
    // in the source wins.
    input.default_version = 100;
    input.default_profile = GLSLANG_NO_PROFILE;
    input.force_default_version_and_profile = 0;
    input.forward_compatible = 0;
    input.messages = GLSLANG_MSG_DEFAULT_BIT;
    input.resource = defaultResources();

    std::vector<uint32_t> words;
    std::string failure;
    glslang_shader_t* shader = glslang_shader_create(&input);
    glslang_program_t* program = nullptr;
    // glslang needs these steps in this order, and the first that fails provides the error text
    // while the rest are skipped.
    if (!glslang_shader_preprocess(shader, &input)) {
        failure = failureText("preprocess", shader, name, glslangStage);
    } else if (!glslang_shader_parse(shader, &input)) {
        failure = failureText("parse", shader, name, glslangStage);
    } else {
        program = glslang_program_create();
        glslang_program_add_shader(program, shader);
        if (!glslang_program_link(program, GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT)) {
            failure = failureText("link", shader, name, glslangStage);
        } else {
            glslang_program_SPIRV_generate(program, input.stage);
            // Messages do not make the compile fail: they are printed and the SPIR-V is still
            // returned.
            if (const char* messages = glslang_program_SPIRV_get_messages(program)) {
                std::printf("%s", messages);
                std::fflush(stdout);
                std::cout << "\nINFO:    Got messages for shader[" << name << " of kind["
                          << stageText(glslangStage) << "]"
                          << "\n         Message[" << messages << "]" << std::endl;
            }
            // The size is counted in words, which fits the vector directly.
            words.resize(glslang_program_SPIRV_get_size(program));
            glslang_program_SPIRV_get(program, words.data());
        }
    }
    if (program) {
        // The program refers to the shader added to it, so it is deleted first.
        glslang_program_delete(program);
    }
    glslang_shader_delete(shader);
    if (!failure.empty()) {
        return "E" + failure;
    }
    // The words travel as raw bytes with an explicit length, because SPIR-V contains zero bytes.
    // Three words make a string of 13 characters.
    return "S" + std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uint32_t));
}

// A compile as an isolated task: its input is the glslang stage, the name and the source.
constexpr const char* compileTaskName = "tarn: GLSL to SPIR-V";

// The order of the parts is a contract with compileTask, which reads them back by position.
std::string compileTaskInput(const char* source, const char* name, int glslangStage) {
    return packIsolatedParts({std::to_string(glslangStage), name, source});
}

std::string compileTask(const std::string& input) {
    const std::vector<std::string> parts = unpackIsolatedParts(input);
    if (parts.size() != 3) {
        throw std::runtime_error("a compile's input was cut short");
    }
    return compileInThisProcess(parts[2].c_str(), parts[1].c_str(), std::stoi(parts[0]));
}

// Runs during static initialisation, so the task is known by name before main begins. The variable
// exists to carry the call.
[[maybe_unused]] const bool compileTaskRegistered = registerIsolatedTask(compileTaskName, compileTask);

// glslang has to be initialised before its first compile, which prepareShaderCompiler then makes
// at once.
void prepareCompilerHost() {
    glslang_initialize_process();
    tarn::prepareShaderCompiler();
}

// The comma expression supplies a value for the variable whatever the registration returns.
[[maybe_unused]] const bool hostPreparationRegistered =
    (registerIsolatedHostPreparation(prepareCompilerHost), true);

} // namespace

void tarn::prepareShaderCompiler() {
    // The tables are made for every stage of a language version at once, on the first compile of that
    // version: the program's shaders are all "#version 450".
    compileInThisProcess("#version 450\nvoid main() {}\n", "built-in tables", GLSLANG_STAGE_VERTEX);
}

void tarnStartShaderCompilerHost() {
    // The host comes first, since the compiles sent ahead are tasks for it.
    startIsolatedTaskHost(prepareCompilerHost);
    // The framework's own pipeline is the first to be built.
    tarn::compileInternalShadersAhead();
}

void tarnStopShaderCompilerHost() {
    stopIsolatedTaskHost();
}

namespace {

// Compiles sent ahead by tarnCompileShaderFileAhead, by glslang stage, name and source.
std::map<std::tuple<int, std::string, std::string>, IsolatedBatch>& compilesAhead() {
    static std::map<std::tuple<int, std::string, std::string>, IsolatedBatch> sent;
    return sent;
}

// An empty result means failure. A compiler that crashed, ran out of time or gave no answer gets a
// text made here, and an error answer is passed on without its marker.
std::vector<uint32_t> wordsOf(const IsolatedResult& compiled, const char* name, int glslangStage) {
    if (!compiled.finished || compiled.output.empty()) {
        reportFailure("\nERROR:   Failed to compile shader[" + std::string(name) + "] of kind[" +
                      stageText(glslangStage) + "]: the compiler stopped, " +
                      (compiled.finished ? "without an answer" : compiled.failure));
        return {};
    }
    if (compiled.output[0] == 'E') {
        reportFailure(compiled.output.substr(1));
        return {};
    }
    // Undoes the packing: 13 characters less the marker are 12 bytes, or 3 words. They are copied
    // as bytes because the data starts one past the string's beginning and need not be aligned for
    // words.
    std::vector<uint32_t> words((compiled.output.size() - 1) / sizeof(uint32_t));
    std::copy_n(compiled.output.data() + 1, words.size() * sizeof(uint32_t),
                reinterpret_cast<char*>(words.data()));
    return words;
}

} // namespace

std::mutex& compilesAheadMutex() {
    static std::mutex mutex;
    return mutex;
}

void tarn::compileSourceAhead(const std::string& source, const char* name, int glslangStage) {
    // Held across the check and the sending, so two threads cannot both send the same source.
    std::lock_guard<std::mutex> lock(compilesAheadMutex());
    auto key = std::make_tuple(glslangStage, std::string(name), source);
    if (!compilesAhead().count(key)) {
        // One child at a time: the program is busy on the other core meanwhile.
        compilesAhead()[key] =
            sendIsolatedTasks({{compileTaskName, compileTaskInput(source.c_str(), name, glslangStage)}},
                              tarnShaderCompileTimeLimit, 1);
    }
}

// The path serves as the name, as it does in loadStage, so the later build finds this compile. If
// the file is edited in between, its text no longer matches and it is compiled afresh.
void tarnCompileShaderFileAhead(const char* path, VkShaderStageFlagBits stage) {
    std::string source;
    std::string reason;
    if (readRegularFile(path, maxShaderFileBytes, source,
                        reason)) { // else the build that needs it reports it
        tarn::compileSourceAhead(source, path, tarnGlslangStageForVulkanStage(stage));
    }
}

std::vector<uint32_t> compileShaderSource(const char* source, const char* name, int glslangStage) {
    // The compiler recurses once per nesting level and takes time that grows faster than the source: a
    // hostile file could end the program by a stack overflow or keep it busy for hours. It runs isolated
    // instead.
    IsolatedBatch batch;
    std::unique_lock<std::mutex> lock(compilesAheadMutex());
    const auto ahead =
        compilesAhead().find(std::make_tuple(glslangStage, std::string(name), std::string(source)));
    // Noted before the entry is erased and the lock released, after which the iterator may no
    // longer be used.
    const bool sentAhead = ahead != compilesAhead().end();
    if (sentAhead) {
        // Taking the batch out makes this caller its sole owner; another request for the same
        // source sends its own task.
        batch = std::move(ahead->second);
        compilesAhead().erase(ahead);
    }
    // Released before the wait for the compiler, so other threads can send or pick up compiles
    // meanwhile.
    lock.unlock();
    if (!sentAhead) {
        batch = sendIsolatedTasks({{compileTaskName, compileTaskInput(source, name, glslangStage)}},
                                  tarnShaderCompileTimeLimit);
    }
    // A batch holds one task here, whichever way it was sent, so the first result is the one
    // wanted.
    return wordsOf(collectIsolatedTasks(batch).front(), name, glslangStage);
}

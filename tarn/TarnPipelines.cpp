#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>

#include <GLFW/glfw3.h>

#include "Diagnostics.h"
#include "FileInput.h"
#include "PipelineBuilder.h"
#include "TarnInternal.h"

using namespace tarn;

namespace {

const char* const internalVertexShader =
    "#version 450\nlayout(location = 0) in vec3 position;\nvoid main() {\n"
    "    gl_Position = vec4(position.x, -position.y, position.z, 1);\n}\n";
const char* const internalFragmentShader =
    "#version 450\nlayout(location = 0) out vec4 color; \nvoid main() {  \n"
    "    color = vec4(1, 0, 0, 1); \n}\n";
const char* const vertexMemoryName = "vertex shader from memory";
const char* const fragmentMemoryName = "fragment shader from memory";

// Sources whose SPIR-V is kept for the next pipeline built from the same file: every shader of the program,
// twice over.
constexpr size_t maxRememberedShaderSources = 32;

// The SPIR-V of one stage and the name it goes by in messages; empty when it did not compile.
struct CompiledStage {
    std::string name;
    VkShaderStageFlagBits stage;
    std::vector<uint32_t> spirv;
    std::string failure; // why there is no SPIR-V
};

void destroyLayouts(VkDevice device, const PipelineLayouts& layouts) {
    vkDestroyPipelineLayout(device, layouts.pipelineLayout, nullptr);
    vkDestroyDescriptorSetLayout(device, layouts.setLayout, nullptr);
}

CompiledStage compileStage(const std::string& source, const char* name, VkShaderStageFlagBits stage) {
    {
        std::lock_guard<std::mutex> lock(state().compileMutex);
        ++state().shaderCompiles;
    }
    CompiledStage compiled{
        name, stage, compileShaderSource(source.c_str(), name, tarnGlslangStageForVulkanStage(stage)), ""};
    if (compiled.spirv.empty()) {
        compiled.failure = lastCompileFailure.empty() ? "a shader could not be compiled" : lastCompileFailure;
    }
    return compiled;
}

CompiledStage loadStage(const char* path, VkShaderStageFlagBits stage, const ShaderSources* sources) {
    ShaderFileRead read;
    if (sources != nullptr) {
        const auto found = sources->find(path);
        read = found != sources->end() ? found->second : ShaderFileRead{"", "it was not read"};
        // A file being saved may be missing or half written for a moment: that fails a reload, nothing more.
        // The reload's refusal names it, once.
        if (!read.failure.empty()) {
            return {path, stage, {}, std::string("Unable to load file[") + path + "]: " + read.failure};
        }
    } else {
        read = readShaderFile(path);
        if (!read.failure.empty()) {
            FATAL_ERROR(std::string("Unable to load file[") + path + "].");
        }
        LOG_INFO(std::string("Loading shader file from path[") + path + "]...");
    }
    // The pipeline variants are built from the same files, and a reload compiles only what changed: each
    // source is compiled once while its SPIR-V is kept.
    CompiledStage compiled{path, stage, {}, ""};
    if (tarnFindCompiledShader(stage, read.contents, compiled.spirv)) {
        return compiled;
    }
    compiled = compileStage(read.contents, path, stage);
    if (!compiled.spirv.empty()) {
        tarnKeepCompiledShader(stage, read.contents, compiled.spirv);
    }
    return compiled;
}

CompiledStage buildStage(const char* text, bool fromMemory, VkShaderStageFlagBits stage,
                         const char* memoryName, const ShaderSources* sources) {
    return fromMemory ? compileStage(text, memoryName, stage) : loadStage(text, stage, sources);
}

// Destroys a build that never went into use, with the layouts made for it.
void destroyUnusedBuild(VkDevice device, const BuiltPipeline& build) {
    vkDestroyPipeline(device, build.pipeline, nullptr);
    destroyLayouts(device, build.layouts);
}

VkShaderModule createShaderModule(VkDevice device, const std::vector<uint32_t>& spirv) {
    VkShaderModule module = VK_NULL_HANDLE;
    throwOnFailure(createShaderModuleOf(device, spirv, module), "vk::Device::createShaderModule");
    return module;
}

// What a framework pipeline offers its shaders: the configured set layout and vertex input, no push
// constants, and the colour attachment of the framework's render pass.
TarnPipelineInterface frameworkPipelineInterface(const TarnGraphicsPipelineConfig& config,
                                                 VkFormat colorFormat) {
    TarnPipelineInterface pipeline;
    pipeline.descriptorBindings = config.descriptorBindings;
    pipeline.bindingsNeverWritten = config.bindingsNeverWritten;
    pipeline.boundBufferBytes = config.boundBufferBytes;
    pipeline.vertexAttributes = config.vertexAttributes;
    pipeline.colorAttachmentFormats = {colorFormat};
    return pipeline;
}

void onFrameworkKey(GLFWwindow*, int key, int scancode, int action, int mods) {
    FrameworkState& s = state();
    if (action == GLFW_RELEASE && key == s.hotReloadKey && mods == s.hotReloadMods) {
        if (s.reloadRequestHandler) {
            s.reloadRequestHandler();
        } else {
            tarnHotReloadPipelines();
        }
    }
    if (s.chainedKeyCallback) {
        s.chainedKeyCallback(s.hotReloadWindow, key, scancode, action, mods);
    }
}

// The layouts made for a build go with it.
void releaseLayoutsOf(VkPipeline pipeline) {
    FrameworkState& s = state();
    const auto layouts = s.layoutRegistry.find(handleKey(pipeline));
    if (layouts != s.layoutRegistry.end()) {
        destroyLayouts(s.device, layouts->second);
        s.layoutRegistry.erase(layouts);
    }
}

bool isRegisteredPipeline(VkPipeline pipeline) {
    return state().configurationRegistry.count(handleKey(pipeline)) != 0;
}

} // namespace

namespace tarn {

ShaderFileRead readShaderFile(const std::string& path) {
    ShaderFileRead read;
    if (!readRegularFile(path, maxShaderFileBytes, read.contents, read.failure)) {
        read.contents.clear();
        if (read.failure.empty()) {
            read.failure = "it cannot be read";
        }
    }
    return read;
}

BuildTarget currentBuildTarget() {
    const FrameworkState& s = state();
    BuildTarget target;
    target.physicalDevice = s.physicalDevice;
    target.device = s.device;
    target.renderPass = s.renderPass;
    target.colorFormat = s.swapchainImages.at(0).colorAttachmentImageDetails.imageFormat;
    target.hasDepth = s.hasDepthAttachment;
    target.pipelineCache = s.pipelineCache;
    target.pipelineCachePath = s.pipelineCachePath;
    target.allowance = tarnDeviceAllowance();
    return target;
}

VkPipeline constructPipeline(const TarnGraphicsPipelineConfig& config, bool fromMemory) {
    if (!fromMemory) {
        REQUIRE_INITIALIZED_FOR_CREATION();
    }
    const BuiltPipeline built = buildPipeline(currentBuildTarget(), config, fromMemory, nullptr);
    if (built.pipeline != VK_NULL_HANDLE) {
        recordLayouts(built.pipeline, built.layouts);
    }
    return built.pipeline;
}

void recordLayouts(VkPipeline pipeline, PipelineLayouts layouts) {
    FrameworkState& s = state();
    auto [entry, inserted] = s.layoutRegistry.try_emplace(handleKey(pipeline), layouts);
    if (!inserted) {
        destroyLayouts(s.device, entry->second);
        entry->second = layouts;
    }
}

BuiltPipeline buildPipeline(const BuildTarget& target, const TarnGraphicsPipelineConfig& config,
                            bool fromMemory, const ShaderSources* sources) {
    const VkDevice device = target.device;
    BuiltPipeline built;
    const CompiledStage vertex = buildStage(config.vertexShaderPath, fromMemory, VK_SHADER_STAGE_VERTEX_BIT,
                                            vertexMemoryName, sources);
    if (vertex.spirv.empty()) {
        built.failure = vertex.failure;
        return built;
    }
    const CompiledStage fragment = buildStage(config.fragmentShaderPath, fromMemory,
                                              VK_SHADER_STAGE_FRAGMENT_BIT, fragmentMemoryName, sources);
    if (fragment.spirv.empty()) {
        built.failure = fragment.failure;
        return built;
    }
    // Shaders that do not fit the pipeline or the device would be reported by the validation layer, fail at
    // the first draw or crash the driver: such a build is refused like one that does not compile.
    const std::string problem =
        tarnCheckPipelineInterface({{vertex.name.c_str(), vertex.stage, &vertex.spirv},
                                    {fragment.name.c_str(), fragment.stage, &fragment.spirv}},
                                   frameworkPipelineInterface(config, target.colorFormat), target.allowance);
    if (!problem.empty()) {
        built.failure = problem;
        LOG_ERROR(problem);
        return built;
    }

    PipelineLayouts& layouts = built.layouts;
    VkDescriptorSetLayoutCreateInfo setLayoutInfo{};
    setLayoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setLayoutInfo.bindingCount = static_cast<uint32_t>(config.descriptorBindings.size());
    setLayoutInfo.pBindings = config.descriptorBindings.data();
    throwOnFailure(vkCreateDescriptorSetLayout(device, &setLayoutInfo, nullptr, &layouts.setLayout),
                   "vk::Device::createDescriptorSetLayoutUnique");
    const VkResult layoutResult = createPipelineLayout(device, {layouts.setLayout}, layouts.pipelineLayout);
    if (layoutResult != VK_SUCCESS) {
        vkDestroyDescriptorSetLayout(device, layouts.setLayout, nullptr);
        throwOnFailure(layoutResult, "vk::Device::createPipelineLayoutUnique");
    }

    // A module that cannot be made throws; what this build made so far goes with it.
    VkShaderModule vertexModule = VK_NULL_HANDLE;
    VkShaderModule fragmentModule = VK_NULL_HANDLE;
    try {
        vertexModule = createShaderModule(device, vertex.spirv);
        fragmentModule = createShaderModule(device, fragment.spirv);
    } catch (...) {
        vkDestroyShaderModule(device, vertexModule, nullptr);
        destroyLayouts(device, layouts);
        throw;
    }
    // Triangles from the configured vertex input, culled and filled as configured; depth when the
    // framework's render pass has it. Viewport and scissor are set by tarnCmdBindPipeline to the framework's
    // swapchain extent.
    GraphicsPipelineDescription description;
    description.stages = {shaderStage(vertex.stage, vertexModule),
                          shaderStage(fragment.stage, fragmentModule)};
    description.vertexBindings = config.vertexBindings;
    description.vertexAttributes = config.vertexAttributes;
    description.polygonMode = config.polygonMode;
    description.cullMode = config.cullMode;
    description.depthTest = target.hasDepth;
    // The framework's blending carries the drawn alpha into the attachment's alpha the same way as colour.
    description.blend = config.alphaBlending
                            ? GraphicsPipelineDescription::alphaBlended(VK_BLEND_FACTOR_SRC_ALPHA,
                                                                        VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA)
                            : GraphicsPipelineDescription::opaqueColour();
    description.layout = layouts.pipelineLayout;
    description.renderPass = target.renderPass;
    description.cache = target.pipelineCache;
    const VkResult result = createGraphicsPipeline(device, description, built.pipeline);
    vkDestroyShaderModule(device, fragmentModule, nullptr);
    vkDestroyShaderModule(device, vertexModule, nullptr);
    if (result != VK_SUCCESS) {
        destroyLayouts(device, layouts);
        throwOnFailure(result, "vk::Device::createGraphicsPipeline");
    }
    return built;
}

void compileInternalShadersAhead() {
    compileSourceAhead(internalVertexShader, vertexMemoryName,
                       tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_VERTEX_BIT));
    compileSourceAhead(internalFragmentShader, fragmentMemoryName,
                       tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_FRAGMENT_BIT));
}

void buildInternalPipeline() {
    TarnGraphicsPipelineConfig config;
    config.vertexShaderPath = internalVertexShader;
    config.fragmentShaderPath = internalFragmentShader;
    config.vertexBindings = {{0, 12, VK_VERTEX_INPUT_RATE_VERTEX}};
    config.vertexAttributes = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0}};
    config.polygonMode = VK_POLYGON_MODE_FILL;
    config.cullMode = VK_CULL_MODE_NONE;
    state().internalPipeline = constructPipeline(config, true);
}

void destroyInternalPipeline() {
    FrameworkState& s = state();
    vkDestroyPipeline(s.device, s.internalPipeline, nullptr);
    s.internalPipeline = VK_NULL_HANDLE;
}

void releaseLayoutRegistry() {
    FrameworkState& s = state();
    // Whatever still waits for retirement goes now: the device is idle and the framework is ending.
    for (const RetiredPipeline& retired : s.retirementQueue) {
        vkDestroyPipeline(s.device, retired.pipeline, nullptr);
    }
    s.retirementQueue.clear();
    for (const auto& [pipeline, layouts] : s.layoutRegistry) {
        destroyLayouts(s.device, layouts);
    }
    s.layoutRegistry.clear();
}

} // namespace tarn

VkPipeline tarnCreateGraphicsPipeline(const TarnGraphicsPipelineConfig& config, bool shadersFromMemory) {
    VkPipeline pipeline = constructPipeline(config, shadersFromMemory);
    if (pipeline == VK_NULL_HANDLE) {
        FATAL_ERROR(
            "Failed to create graphics pipeline. Check console output if there were any problems with shader "
            "compilation!");
    }
    PipelineRecord record{shadersFromMemory, config.vertexShaderPath, config.fragmentShaderPath, config};
    state().configurationRegistry[handleKey(pipeline)] = std::move(record);
    return pipeline;
}

VkPipeline tarnResolvePipeline(VkPipeline pipeline) {
    const FrameworkState& s = state();
    const auto found = s.replacements.find(handleKey(pipeline));
    return found == s.replacements.end() ? pipeline : found->second;
}

void tarnDestroyGraphicsPipeline(VkPipeline pipeline) {
    REQUIRE_INITIALIZED_FOR_DESTRUCTION();
    FrameworkState& s = state();
    const VkPipeline current = tarnResolvePipeline(pipeline);
    vkDestroyPipeline(s.device, current, nullptr);
    std::erase_if(s.retirementQueue,
                  [&](const RetiredPipeline& retired) { return retired.pipeline == current; });
    std::erase_if(s.replacements, [&](const auto& entry) { return entry.second == current; });
    s.configurationRegistry.erase(handleKey(pipeline));
    s.replacements.erase(handleKey(pipeline));
    // A superseded first build is kept back from early retirement while its handle names the pipeline; it
    // goes together with the pipeline.
    if (current != pipeline) {
        const auto retiredOriginal =
            std::find_if(s.retirementQueue.begin(), s.retirementQueue.end(),
                         [&](const RetiredPipeline& r) { return r.pipeline == pipeline; });
        if (retiredOriginal != s.retirementQueue.end()) {
            vkDestroyPipeline(s.device, pipeline, nullptr);
            s.retirementQueue.erase(retiredOriginal);
        }
    }
}

void tarnCmdBindPipeline(VkCommandBuffer commandBuffer, VkPipelineBindPoint bindPoint, VkPipeline pipeline) {
    vkCmdBindPipeline(commandBuffer, bindPoint, tarnResolvePipeline(pipeline));
    if (bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS) {
        tarnCmdSetViewportAndScissor(commandBuffer, state().imageExtent);
    }
}

void tarnCmdSetViewportAndScissor(VkCommandBuffer commandBuffer, VkExtent2D extent) {
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height),
                              0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, extent};
    vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
    vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
}

void tarnEnablePipelineHotReloading(GLFWwindow* window, int key, int mods) {
    FrameworkState& s = state();
    s.hotReloadWindow = window;
    s.hotReloadKey = key;
    s.hotReloadMods = mods;
    GLFWkeyfun previous = glfwSetKeyCallback(window, onFrameworkKey);
    if (previous != onFrameworkKey) {
        s.chainedKeyCallback = previous;
    }
}

void tarnSetReloadRequestHandler(std::function<void()> handler) {
    state().reloadRequestHandler = std::move(handler);
}

void tarnAddReloadParticipant(const TarnReloadParticipant& participant) {
    state().reloadParticipants.push_back(participant);
}

void tarnRetirePipeline(VkPipeline pipeline) {
    FrameworkState& s = state();
    s.retirementQueue.push_back({pipeline, s.frameCounter + 1});
}

const TarnReloadReport& tarnLastReload() {
    return state().lastReload;
}

namespace {

std::string canonicalPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(pathFromUtf8(path), error);
    return error ? path : utf8FromPath(canonical);
}

} // namespace

bool TarnReloadScope::covers(const std::string& path) const {
    return everything || files.count(canonicalPath(path)) != 0;
}

TarnReloadScope tarnReloadScopeOf(const std::vector<std::string>& paths) {
    TarnReloadScope scope;
    scope.everything = false;
    for (const std::string& path : paths) {
        scope.files.insert(canonicalPath(path));
    }
    return scope;
}

std::shared_ptr<TarnPendingReload> tarnBeginReload(const TarnReloadScope& scope) {
    FrameworkState& s = state();
    auto reload = std::make_shared<TarnPendingReload>();
    reload->start = std::chrono::steady_clock::now();
    reload->scope = scope;
    reload->target = currentBuildTarget();
    for (const auto& [original, record] : s.configurationRegistry) {
        if (record.shadersFromMemory
                ? scope.everything
                : scope.covers(record.vertexShader) || scope.covers(record.fragmentShader)) {
            reload->records.emplace_back(original, record);
            if (!record.shadersFromMemory) {
                for (const std::string& path : {record.vertexShader, record.fragmentShader}) {
                    if (reload->sources.count(path) == 0) {
                        reload->sources[path] = readShaderFile(path);
                    }
                }
            }
        }
    }
    reload->participants = s.reloadParticipants;
    for (const TarnReloadParticipant& participant : reload->participants) {
        reload->participantBuilds.push_back(participant.begin(scope));
    }
    LOG_INFO("About to hot-reload " + std::to_string(reload->records.size()) +
             " known graphics pipelines...");
    return reload;
}

namespace {

// What a build that threw says of itself.
std::string failureOfThrownBuild() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "a pipeline could not be built";
    }
}

void buildRegisteredPipelines(TarnPendingReload& reload, const std::atomic<bool>& superseded) {
    for (auto& [original, record] : reload.records) {
        if (superseded) {
            break;
        }
        record.config.vertexShaderPath = record.vertexShader.c_str();
        record.config.fragmentShaderPath = record.fragmentShader.c_str();
        BuiltPipeline built =
            buildPipeline(reload.target, record.config, record.shadersFromMemory, &reload.sources);
        if (built.pipeline == VK_NULL_HANDLE) {
            reload.failure = built.failure.empty() ? "a pipeline could not be built" : built.failure;
            break;
        }
        reload.rebuilt.emplace_back(original, std::move(built));
    }
}

} // namespace

void tarnBuildReload(TarnPendingReload& reload, const std::atomic<bool>& superseded) {
    // Everything is built beside what is in use first; only when every build succeeds does anything change,
    // so one broken shader never leaves the picture half old and half new.
    try {
        buildRegisteredPipelines(reload, superseded);
    } catch (...) {
        reload.failure = failureOfThrownBuild();
    }
    for (; reload.failure.empty() && !superseded && reload.prepared < reload.participantBuilds.size();) {
        // Counted before it runs: a build that fails or throws is discarded with the others.
        ++reload.prepared;
        try {
            reload.failure = reload.participantBuilds[reload.prepared - 1]();
        } catch (...) {
            reload.failure = failureOfThrownBuild();
        }
    }
    reload.built = reload.failure.empty() && !superseded;
    if (reload.built) {
        savePipelineCache(reload.target); // the new builds are in it
    }
}

void tarnEndReload(TarnPendingReload& reload, bool use) {
    FrameworkState& s = state();
    const bool commit = use && reload.built;
    if (!commit) {
        for (const auto& entry : reload.rebuilt) {
            destroyUnusedBuild(reload.target.device, entry.second);
        }
        // Every participant whose build ran, the failed one included, releases whatever it built.
        for (size_t i = 0; i < reload.prepared; ++i) {
            reload.participants[i].discard();
        }
        reload.rebuilt.clear();
        reload.prepared = 0;
        if (!use) {
            return; // superseded: a newer reload reports
        }
    }
    TarnReloadReport& report = s.lastReload;
    report.attempted = true;
    report.succeeded = commit;
    report.failure = commit ? "" : (reload.failure.empty() ? "the reload was stopped" : reload.failure);
    report.pipelineCount = 0;
    if (!commit) {
        LOG_ERROR("Hot reload refused, every pipeline keeps its previous build: " + report.failure);
    } else {
        for (const auto& [original, built] : reload.rebuilt) {
            tarnRetirePipeline(tarnResolvePipeline(reinterpret_cast<VkPipeline>(original)));
            recordLayouts(built.pipeline, built.layouts);
            s.replacements[original] = built.pipeline;
        }
        report.pipelineCount = reload.rebuilt.size();
        for (size_t i = 0; i < reload.prepared; ++i) {
            report.pipelineCount += reload.participants[i].commit();
        }
        reload.rebuilt.clear();
        reload.prepared = 0;
    }
    report.finishedAt = std::chrono::system_clock::now();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - reload.start).count();
    if (report.succeeded) {
        LOG_INFO("Hot reload replaced " + std::to_string(report.pipelineCount) + " pipelines in " +
                 std::to_string(static_cast<int>(report.seconds * 1000.0)) + " ms");
    }
}

void tarnHotReloadPipelines() {
    const std::shared_ptr<TarnPendingReload> reload = tarnBeginReload(TarnReloadScope{});
    const std::atomic<bool> current{false};
    tarnBuildReload(*reload, current);
    tarnEndReload(*reload, true);
}

size_t tarnRetiredPipelineCount() {
    return state().retirementQueue.size();
}

void tarnDestroyRetiredPipelines() {
    FrameworkState& s = state();
    std::erase_if(s.retirementQueue, [&](const RetiredPipeline& retired) {
        if (isRegisteredPipeline(retired.pipeline)) {
            return false;
        }
        vkDestroyPipeline(s.device, retired.pipeline, nullptr);
        releaseLayoutsOf(retired.pipeline);
        return true;
    });
}

bool tarnFindCompiledShader(VkShaderStageFlagBits stage, const std::string& source,
                            std::vector<uint32_t>& words) {
    FrameworkState& s = state();
    std::lock_guard<std::mutex> lock(s.compileMutex);
    const auto found = s.spirvBySource.find({static_cast<int>(stage), source});
    if (found == s.spirvBySource.end()) {
        return false;
    }
    words = found->second;
    return true;
}

void tarnKeepCompiledShader(VkShaderStageFlagBits stage, const std::string& source,
                            const std::vector<uint32_t>& words) {
    FrameworkState& s = state();
    std::lock_guard<std::mutex> lock(s.compileMutex);
    if (s.spirvBySource.size() >= maxRememberedShaderSources) {
        s.spirvBySource.erase(s.spirvBySource.begin());
    }
    s.spirvBySource[{static_cast<int>(stage), source}] = words;
}

void tarnSetEnabledDeviceFeatures(const VkPhysicalDeviceFeatures& features) {
    state().enabledFeatures = features;
}

TarnDeviceAllowance tarnDeviceAllowance() {
    const FrameworkState& s = state();
    if (s.physicalDevice == VK_NULL_HANDLE) {
        FATAL_ERROR("tarnDeviceAllowance needs an initialized framework");
    }
    TarnDeviceAllowance allowance;
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(s.physicalDevice, &properties);
    allowance.limits = properties.limits;
    allowance.enabledFeatures = s.enabledFeatures;
    return allowance;
}

VkPipeline tarnGetInternalPipeline() {
    return state().internalPipeline;
}

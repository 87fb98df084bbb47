/*
 * Builds Vulkan graphics pipelines from GLSL files or text and swaps in new builds while the
 * application keeps its first handle. buildPipeline compiles both stages, checks them against the
 * pipeline's interface, and makes the layouts and the pipeline from a BuildTarget snapshot;
 * layouts, configurations and replacements sit in the shared framework state, keyed by pipeline
 * handle. A reload runs in three steps: tarnBeginReload groups pipelines that share files into
 * units and reads the sources, tarnBuildReload builds beside what is in use, and tarnEndReload
 * commits or discards each unit. If the previous builds are held, tarnSettleReload or
 * tarnRevertReload must follow. Replaced pipelines wait in a retirement queue.
 */
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>

#include <GLFW/glfw3.h>

#include "Diagnostics.h"
#include "FileInput.h"
#include "ShaderText.h"
#include "PipelineBuilder.h"
#include "TarnInternal.h"

using namespace tarn;

namespace {

// Negates y because Vulkan clip space points y down: a vertex at y = 0.5 lands at -0.5, in the
// upper half of the image.
const char* const internalVertexShader =
    "#version 450\nlayout(location = 0) in vec3 position;\nvoid main() {\n"
    "    gl_Position = vec4(position.x, -position.y, position.z, 1);\n}\n";
const char* const internalFragmentShader =
    "#version 450\nlayout(location = 0) out vec4 color; \nvoid main() {  \n"
    "    color = vec4(1, 0, 0, 1); \n}\n";
// These stand in for a file name in compile messages. compileInternalShadersAhead passes the same
// names, texts and stages that the later build of the internal pipeline uses.
const char* const vertexMemoryName = "vertex shader from memory";
const char* const fragmentMemoryName = "fragment shader from memory";

// Sources whose SPIR-V is kept for the next pipeline built from the same file: every shader of the program,
// twice over.
constexpr size_t maxRememberedShaderSources = 32;

// The SPIR-V of one stage and the name it goes by in messages; empty when it did not compile.
struct CompiledStage {
    // The path as the configuration names it, or one of the memory names above.
    std::string name;
    VkShaderStageFlagBits stage;
    // Emptiness is the failure mark that loadStage and buildPipeline test, so a failed stage must
    // leave it empty.
    std::vector<uint32_t> spirv;
    std::string failure; // why there is no SPIR-V
    // True once the reason has been logged, so that refuse can point to the earlier message
    // instead of repeating it.
    bool failureShown = false;
};

void destroyLayouts(VkDevice device, const PipelineLayouts& layouts) {
    vkDestroyPipelineLayout(device, layouts.pipelineLayout, nullptr);
    vkDestroyDescriptorSetLayout(device, layouts.setLayout, nullptr);
}

// Compiles without looking at the kept SPIR-V; loadStage does that lookup before it comes here,
// and shaders from memory skip it. The lock covers just the counter, so a slow compile does not
// hold up other users of compileMutex.
CompiledStage compileStage(const std::string& source, const char* name, VkShaderStageFlagBits stage) {
    {
        std::lock_guard<std::mutex> lock(state().compileMutex);
        ++state().shaderCompiles;
    }
    CompiledStage compiled{name, stage,
                           compileShaderSource(source, name, tarnGlslangStageForVulkanStage(stage)), ""};
    if (compiled.spirv.empty()) {
        compiled.failure = lastCompileFailure.empty() ? "a shader could not be compiled" : lastCompileFailure;
        compiled.failureShown = true; // in the compile's block
    }
    return compiled;
}

// With `sources` the text comes from what was read or given beforehand, and a missing entry is
// returned as a failure of this stage. Without it the file is read here, and an unreadable file
// ends in FATAL_ERROR, since at first creation there is no earlier build to fall back on.
CompiledStage loadStage(const char* path, VkShaderStageFlagBits stage, const ShaderSources* sources) {
    ShaderFileRead read;
    if (sources != nullptr) {
        // The key is the path exactly as the configuration spells it, not its canonical form, so
        // whoever fills the map must use the same spelling.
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
    // The lookup goes by stage and full text, not by path: a file saved without changes costs no
    // compile, and two files with equal text share one entry.
    if (tarnFindCompiledShader(stage, read.contents, compiled.spirv)) {
        return compiled;
    }
    compiled = compileStage(read.contents, path, stage);
    // Failures are not kept, so a broken source is compiled and reported again at the next
    // attempt.
    if (!compiled.spirv.empty()) {
        tarnKeepCompiledShader(stage, read.contents, compiled.spirv);
    }
    return compiled;
}

// `text` is GLSL source when `fromMemory` is set and a file path otherwise; `memoryName` and
// `sources` each matter in one of the two cases only.
CompiledStage buildStage(const char* text, bool fromMemory, VkShaderStageFlagBits stage,
                         const char* memoryName, const ShaderSources* sources) {
    return fromMemory ? compileStage(text, memoryName, stage) : loadStage(text, stage, sources);
}

// Destroys a build that never went into use, with the layouts made for it.
void destroyUnusedBuild(VkDevice device, const BuiltPipeline& build) {
    // Skips the retirement queue, so no submitted work may still use this pipeline, including when
    // it was handed out by tarnReloadCandidate.
    vkDestroyPipeline(device, build.pipeline, nullptr);
    destroyLayouts(device, build.layouts);
}

// Throws on failure before returning, so the caller's variable keeps the null handle it was set
// to.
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
    // Acts on release, so holding the key down does not start one reload after another. The
    // modifiers must match exactly: with Ctrl configured, Ctrl+Shift does nothing.
    if (action == GLFW_RELEASE && key == s.hotReloadKey && mods == s.hotReloadMods) {
        if (s.reloadRequestHandler) {
            s.reloadRequestHandler();
        } else {
            tarnHotReloadPipelines();
        }
    }
    // The callback that was installed before still gets the event, including the one that has just
    // started a reload.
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
    // The registry is keyed by the handle first given to the application, so a build that replaced
    // it later is not found here.
    return state().configurationRegistry.count(handleKey(pipeline)) != 0;
}

} // namespace

namespace tarn {

// Reports a failure in the result and leaves FATAL_ERROR to the caller, because a reload must
// survive an unreadable file. Contents are cleared on failure so that a partial read is not
// compiled, and the reason is then never empty, which callers rely on to tell success from
// failure.
ShaderFileRead readShaderFile(const std::string& path) {
    ShaderFileRead read;
    if (!readShaderBuildInput(path, read.contents, read.failure)) {
        read.contents.clear();
        if (read.failure.empty()) {
            read.failure = "it cannot be read";
        }
    }
    return read;
}

// Copies what a build needs out of the framework state, so buildPipeline takes its device, render
// pass and format from the snapshot. The framework must be set up first: at(0) throws without a
// swapchain image, and tarnDeviceAllowance refuses a missing physical device.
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
    // The internal pipeline is built through here from memory, and that path goes without the
    // initialization check.
    if (!fromMemory) {
        REQUIRE_INITIALIZED_FOR_CREATION();
    }
    const BuiltPipeline built = buildPipeline(currentBuildTarget(), config, fromMemory, nullptr);
    if (built.pipeline != VK_NULL_HANDLE) {
        recordLayouts(built.pipeline, built.layouts);
    }
    return built.pipeline;
}

// Takes over ownership of the layouts. An entry can already exist because Vulkan may reuse the
// handle value of a destroyed pipeline, and tarnDestroyGraphicsPipeline leaves the entry in place;
// the old layouts are destroyed then, or their handles would be lost.
void recordLayouts(VkPipeline pipeline, PipelineLayouts layouts) {
    FrameworkState& s = state();
    auto [entry, inserted] = s.layoutRegistry.try_emplace(handleKey(pipeline), layouts);
    if (!inserted) {
        destroyLayouts(s.device, entry->second);
        entry->second = layouts;
    }
}

// Has two ways to fail. A shader that does not load, compile or fit returns a null pipeline with
// the reason in `failure`; a Vulkan call that fails throws, after what was made so far is
// destroyed. Nothing is registered here: on success the caller owns the pipeline and its layouts
// and must record or destroy both.
BuiltPipeline buildPipeline(const BuildTarget& target, const TarnGraphicsPipelineConfig& config,
                            bool fromMemory, const ShaderSources* sources) {
    const VkDevice device = target.device;
    BuiltPipeline built;
    const CompiledStage vertex = buildStage(config.vertexShaderPath, fromMemory, VK_SHADER_STAGE_VERTEX_BIT,
                                            vertexMemoryName, sources);
    // Returns before any Vulkan object exists, so there is nothing to release; the same holds for
    // the two refusals below.
    if (vertex.spirv.empty()) {
        built.failure = vertex.failure;
        built.failureShown = vertex.failureShown;
        return built;
    }
    const CompiledStage fragment = buildStage(config.fragmentShaderPath, fromMemory,
                                              VK_SHADER_STAGE_FRAGMENT_BIT, fragmentMemoryName, sources);
    if (fragment.spirv.empty()) {
        built.failure = fragment.failure;
        built.failureShown = fragment.failureShown;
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
        // Logged on the next line, so the reload's refusal need not print the text a second time.
        built.failureShown = true;
        LOG_ERROR(problem);
        return built;
    }

    // A reference into the result, so the layouts made below travel with the pipeline to the
    // caller.
    PipelineLayouts& layouts = built.layouts;
    VkDescriptorSetLayoutCreateInfo setLayoutInfo{};
    setLayoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setLayoutInfo.bindingCount = static_cast<uint32_t>(config.descriptorBindings.size());
    setLayoutInfo.pBindings = config.descriptorBindings.data();
    throwOnFailure(vkCreateDescriptorSetLayout(device, &setLayoutInfo, nullptr, &layouts.setLayout),
                   "vk::Device::createDescriptorSetLayoutUnique");
    const VkResult layoutResult = createPipelineLayout(device, {layouts.setLayout}, layouts.pipelineLayout);
    if (layoutResult != VK_SUCCESS) {
        // The set layout is the one object made so far and has to go before the throw.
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
        // If the vertex module was the one that failed, this handle is still null, which
        // vkDestroyShaderModule ignores.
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
    // Follows the render pass, because a pipeline must agree with the attachments of the pass it
    // is made for.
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
    // Vulkan needs the modules only while the pipeline is being created, so they go whether or not
    // that worked, and before the throw below.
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
    // One binding with a stride of 12 bytes, three 32-bit floats per vertex, which matches the
    // vec3 at location 0 of the internal vertex shader.
    config.vertexBindings = {{0, 12, VK_VERTEX_INPUT_RATE_VERTEX}};
    config.vertexAttributes = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0}};
    config.polygonMode = VK_POLYGON_MODE_FILL;
    config.cullMode = VK_CULL_MODE_NONE;
    state().internalPipeline = constructPipeline(config, true);
}

// Destroys the pipeline alone. Its layouts stay recorded until releaseLayoutRegistry, which
// therefore has to run while the device still exists.
void destroyInternalPipeline() {
    FrameworkState& s = state();
    vkDestroyPipeline(s.device, s.internalPipeline, nullptr);
    s.internalPipeline = VK_NULL_HANDLE;
}

// Clears both containers, so a second call finds nothing to destroy. Pipelines that are still in
// use are not touched, just the layouts recorded for them.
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
    // The record holds its own strings for both shaders, because the configuration has plain
    // pointers that may not outlive this call. With shaders from memory these strings are the GLSL
    // text itself.
    PipelineRecord record{shadersFromMemory, config.vertexShaderPath, config.fragmentShaderPath, config};
    state().configurationRegistry[handleKey(pipeline)] = std::move(record);
    return pipeline;
}

// Builds from text the caller already has but registers the pipeline under its file paths, with
// `false` for shaders from memory. A later reload therefore reads the files, and the texts given
// here serve this first build alone.
VkPipeline tarnCreateGraphicsPipelineFromSources(const TarnGraphicsPipelineConfig& config,
                                                 const std::string& vertexSource,
                                                 const std::string& fragmentSource) {
    REQUIRE_INITIALIZED_FOR_CREATION();
    const ShaderSources sources = {{config.vertexShaderPath, {vertexSource, ""}},
                                   {config.fragmentShaderPath, {fragmentSource, ""}}};
    const BuiltPipeline built = buildPipeline(currentBuildTarget(), config, false, &sources);
    if (built.pipeline == VK_NULL_HANDLE) {
        FATAL_ERROR("Failed to create graphics pipeline from the sources given: " + built.failure);
    }
    recordLayouts(built.pipeline, built.layouts);
    PipelineRecord record{false, config.vertexShaderPath, config.fragmentShaderPath, config};
    state().configurationRegistry[handleKey(built.pipeline)] = std::move(record);
    return built.pipeline;
}

// Maps the handle the application holds to the build now in use. One lookup is enough: a reload
// overwrites the entry of the first handle instead of chaining builds. With handle 10 rebuilt as
// 20 and then as 30, the map holds 10 to 30. A handle without an entry comes back unchanged.
VkPipeline tarnResolvePipeline(VkPipeline pipeline) {
    const FrameworkState& s = state();
    const auto found = s.replacements.find(handleKey(pipeline));
    return found == s.replacements.end() ? pipeline : found->second;
}

// Takes the first handle, not that of a replacement. With handle 10 now built as 20, it destroys
// 20 and removes the entries that lead to it, then destroys 10 if that still waits in the queue.
// As with any Vulkan pipeline, no pending command buffer may use them.
void tarnDestroyGraphicsPipeline(VkPipeline pipeline) {
    REQUIRE_INITIALIZED_FOR_DESTRUCTION();
    FrameworkState& s = state();
    // Must be resolved before the replacement entry is erased, or the build in use could no longer
    // be found.
    const VkPipeline current = tarnResolvePipeline(pipeline);
    vkDestroyPipeline(s.device, current, nullptr);
    // The pipeline is gone already; an entry left in the queue would have it destroyed a second
    // time.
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

// Resolves at recording time, so after a reload the caller goes on passing its old handle and gets
// the new build. Command buffers recorded earlier keep the pipeline they were recorded with.
void tarnCmdBindPipeline(VkCommandBuffer commandBuffer, VkPipelineBindPoint bindPoint, VkPipeline pipeline) {
    vkCmdBindPipeline(commandBuffer, bindPoint, tarnResolvePipeline(pipeline));
    if (bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS) {
        tarnCmdSetViewportAndScissor(commandBuffer, state().imageExtent);
    }
}

// Covers the extent from its top left corner with the full depth range: 800 by 600 gives a
// viewport of 800.0 by 600.0 and a scissor of the same size at the origin. Both are set together
// because fragments outside the scissor are dropped whatever the viewport.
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
    // On a second call GLFW returns this very callback; chaining it would make onFrameworkKey call
    // itself without end. The callback stored the first time is kept instead.
    if (previous != onFrameworkKey) {
        s.chainedKeyCallback = previous;
    }
}

// With a handler set, the hot reload key calls it instead of reloading on the spot; an empty
// function brings the direct reload back.
void tarnSetReloadRequestHandler(std::function<void()> handler) {
    state().reloadRequestHandler = std::move(handler);
}

// Stores a copy, so changes the caller makes to its own object afterwards are not seen.
// Participants are asked in the order they were added.
void tarnAddReloadParticipant(const TarnReloadParticipant& participant) {
    state().reloadParticipants.push_back(participant);
}

// Queues the pipeline instead of destroying it, because command buffers still in flight may use
// it.
void tarnRetirePipeline(VkPipeline pipeline) {
    FrameworkState& s = state();
    s.retirementQueue.push_back({pipeline, s.frameCounter + 1});
}

const TarnReloadReport& tarnLastReload() {
    return state().lastReload;
}

namespace {

// Brings different spellings of one file together, so that "shaders/../shaders/a.vert" and
// "shaders/a.vert" compare equal. The weak form accepts a file that does not exist at the moment,
// as can happen during a save; on any other error the path is used as given.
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
    // Has to be cleared, or covers would accept every path. An empty list then gives a scope that
    // covers nothing.
    scope.everything = false;
    for (const std::string& path : paths) {
        scope.files.insert(canonicalPath(path));
    }
    return scope;
}

namespace {

// A pipeline as a reload sees it: the files it is built from, canonical and as named.
struct ReloadMember {
    std::vector<std::string> files;
    std::vector<std::string> names;
};

// The units of the pipelines: those that share a file, directly or through others, fall into one. Returns,
// for each member, the index of its unit, units numbered in the order of their first member.
std::vector<size_t> unitsOf(const std::vector<ReloadMember>& members, size_t& unitCount) {
    std::vector<size_t> parent(members.size());
    for (size_t i = 0; i < parent.size(); ++i) {
        parent[i] = i;
    }
    const auto root = [&](size_t i) {
        while (parent[i] != i) {
            // Points each visited member at its grandparent, which shortens the chain for later
            // lookups without changing its root.
            i = parent[i] = parent[parent[i]];
        }
        return i;
    };
    std::map<std::string, size_t> memberOfFile;
    for (size_t i = 0; i < members.size(); ++i) {
        for (const std::string& file : members[i].files) {
            const auto [found, inserted] = memberOfFile.try_emplace(file, i);
            if (!inserted) {
                const size_t a = root(found->second);
                const size_t b = root(i);
                // The smaller index becomes the root, so a root is the first member of its unit
                // and the numbering below follows member order. A member that names one file twice
                // links to itself, which changes nothing.
                parent[std::max(a, b)] = std::min(a, b);
            }
        }
    }
    std::map<size_t, size_t> unitOfRoot;
    std::vector<size_t> unit(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        // The size is taken before the insertion, so a new root gets the next free number and a
        // known root keeps its own.
        unit[i] = unitOfRoot.try_emplace(root(i), unitOfRoot.size()).first->second;
    }
    unitCount = unitOfRoot.size();
    return unit;
}

// Keeps `files` and `names` index for index; tarnBeginReload depends on that when it picks the
// name for a file.
ReloadMember memberOf(const std::vector<std::string>& names) {
    ReloadMember member;
    member.names = names;
    for (const std::string& name : names) {
        member.files.push_back(canonicalPath(name));
    }
    return member;
}

// The part of `scope` that falls in `unit`: only its own files, so that each participant and pipeline
// begun for the unit builds the unit's part alone.
TarnReloadScope unitScope(const TarnReloadScope& scope, const ReloadUnit& unit) {
    TarnReloadScope within;
    within.everything = false;
    for (const std::string& file : unit.files) {
        if (scope.covers(file)) {
            within.files.insert(file);
        }
    }
    return within;
}

bool coversAny(const TarnReloadScope& scope, const std::vector<std::string>& files) {
    return std::any_of(files.begin(), files.end(),
                       [&](const std::string& file) { return scope.covers(file); });
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

const char* const memoryUnitName = "shaders in memory";

} // namespace

// Takes the snapshot a reload works from: target, sources and copies of the records. It reads the
// framework state throughout and calls the participants' begin, while the building is left to
// tarnBuildReload. The members list holds the registry's pipelines first and the participants'
// after them, and later index arithmetic relies on that order.
std::shared_ptr<TarnPendingReload> tarnBeginReload(const TarnReloadScope& scope) {
    FrameworkState& s = state();
    auto reload = std::make_shared<TarnPendingReload>();
    reload->start = std::chrono::steady_clock::now();
    reload->scope = scope;
    reload->target = currentBuildTarget();
    // Every pipeline the reload could rebuild, the registry's first, then each participant's.
    std::vector<ReloadMember> members;
    std::vector<const std::pair<const uint64_t, PipelineRecord>*> records;
    for (const auto& entry : s.configurationRegistry) {
        if (!entry.second.shadersFromMemory) {
            records.push_back(&entry);
            members.push_back(memberOf({entry.second.vertexShader, entry.second.fragmentShader}));
        }
    }
    std::vector<std::pair<size_t, size_t>> participantPipelines; // participant, pipeline
    for (size_t p = 0; p < s.reloadParticipants.size(); ++p) {
        for (size_t i = 0; i < s.reloadParticipants[p].pipelineFiles.size(); ++i) {
            participantPipelines.emplace_back(p, i);
            members.push_back(memberOf(s.reloadParticipants[p].pipelineFiles[i]));
        }
    }
    size_t unitCount = 0;
    const std::vector<size_t> unitOfMember = unitsOf(members, unitCount);
    std::vector<ReloadUnit> units(unitCount);
    for (size_t m = 0; m < members.size(); ++m) {
        ReloadUnit& unit = units[unitOfMember[m]];
        for (size_t f = 0; f < members[m].files.size(); ++f) {
            // A file shared by several pipelines is listed once, under the spelling met first.
            if (unit.files.insert(members[m].files[f]).second) {
                unit.names.push_back(members[m].names[f]);
            }
        }
    }
    size_t pipelineCount = 0;
    for (size_t r = 0; r < records.size(); ++r) {
        const PipelineRecord& record = records[r]->second;
        if (coversAny(scope, {record.vertexShader, record.fragmentShader})) {
            // Copies the record, so the build works on its own strings and configuration.
            units[unitOfMember[r]].records.emplace_back(records[r]->first, record);
            ++pipelineCount;
            for (const std::string& path : {record.vertexShader, record.fragmentShader}) {
                // Reads each spelling once, so pipelines that share a file are built from the same
                // text even if it is saved again meanwhile. A failed read is stored too and turns
                // up as the failure of the unit that needs it.
                if (reload->sources.count(path) == 0) {
                    reload->sources[path] = readShaderFile(path);
                    LOG_INFO("Loading shader file from path[" + path + "]...");
                }
            }
        }
    }
    for (size_t u = 0; u < units.size(); ++u) {
        const TarnReloadScope within = unitScope(scope, units[u]);
        std::set<size_t> begun;
        for (size_t m = records.size(); m < members.size(); ++m) {
            // Participant entries start after the registry's: with 3 records, member 4 is
            // participantPipelines[1].
            const size_t participant = participantPipelines[m - records.size()].first;
            if (unitOfMember[m] != u || !coversAny(within, members[m].names)) {
                continue;
            }
            ++pipelineCount;
            // Each participant is begun once per unit, however many of its pipelines fall in it;
            // the count above still includes every pipeline.
            if (begun.insert(participant).second) {
                units[u].participantBuilds.push_back(s.reloadParticipants[participant].begin(within));
            }
        }
    }
    // Pipelines from shaders in memory: rebuilt only with every pipeline, as a unit of their own.
    ReloadUnit fromMemory;
    fromMemory.names = {memoryUnitName};
    for (const auto& [original, record] : s.configurationRegistry) {
        if (record.shadersFromMemory && scope.everything) {
            fromMemory.records.emplace_back(original, record);
            ++pipelineCount;
        }
    }
    // Added after the loop above, whose unit indices come from unitOfMember and know nothing of
    // this extra unit.
    if (!fromMemory.records.empty()) {
        units.push_back(std::move(fromMemory));
    }
    // Units the scope does not touch have nothing to build. Removing them shifts the indices, so
    // the unit numbers other functions take refer to the list as it stands after this step.
    std::erase_if(
        units, [](const ReloadUnit& unit) { return unit.records.empty() && unit.participantBuilds.empty(); });
    reload->units = std::move(units);
    LOG_INFO("About to hot-reload " + std::to_string(pipelineCount) + " known graphics pipelines...");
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

// Stops at the first failure, since one failed build refuses the whole unit. Builds finished
// before that stay in `rebuilt` for discardUnit, also when the reload is superseded.
void buildRegisteredPipelines(const TarnPendingReload& reload, ReloadUnit& unit,
                              const std::atomic<bool>& superseded) {
    for (auto& [original, record] : unit.records) {
        if (superseded) {
            break;
        }
        // Points the configuration at the record's own strings, since the caller's pointers may be
        // stale and copying the record moved the strings. It also gives loadStage the same
        // spelling under which tarnBeginReload stored the sources.
        record.config.vertexShaderPath = record.vertexShader.c_str();
        record.config.fragmentShaderPath = record.fragmentShader.c_str();
        BuiltPipeline built =
            buildPipeline(reload.target, record.config, record.shadersFromMemory, &reload.sources);
        if (built.pipeline == VK_NULL_HANDLE) {
            unit.failure = built.failure.empty() ? "a pipeline could not be built" : built.failure;
            unit.failureShown = built.failureShown;
            break;
        }
        unit.rebuilt.emplace_back(original, std::move(built));
    }
}

// Everything of a unit is built beside what is in use first; only when every build of it succeeds does
// anything of it change, so one broken shader never leaves its pipelines half old and half new.
void buildUnit(const TarnPendingReload& reload, ReloadUnit& unit, const std::atomic<bool>& superseded) {
    try {
        buildRegisteredPipelines(reload, unit, superseded);
    } catch (...) {
        unit.failure = failureOfThrownBuild();
    }
    for (; unit.failure.empty() && !superseded && unit.prepared < unit.participantBuilds.size();) {
        // Counted before it runs: a build that fails or throws is discarded with the others.
        ++unit.prepared;
        try {
            unit.failure = unit.participantBuilds[unit.prepared - 1].build();
        } catch (...) {
            unit.failure = failureOfThrownBuild();
        }
    }
    // A superseded unit has no failure text but is not built either; tarnEndReload then reports it
    // as stopped.
    unit.built = unit.failure.empty() && !superseded;
}

// Leaves the unit empty, so discarding it again does nothing. `prepared` limits the loop to
// participants whose build was started; the others have nothing to release.
void discardUnit(VkDevice device, ReloadUnit& unit) {
    for (const auto& entry : unit.rebuilt) {
        destroyUnusedBuild(device, entry.second);
    }
    // Every participant whose build ran, the failed one included, releases whatever it built.
    for (size_t i = 0; i < unit.prepared; ++i) {
        unit.participantBuilds[i].discard();
    }
    unit.rebuilt.clear();
    unit.prepared = 0;
}

// Puts the unit's builds into use and returns how many pipelines changed, the participants' own
// counts included. With `holdPrevious` the old builds are kept in `previous` so that revertUnit
// can bring them back; otherwise they are retired at once and the participants settle.
size_t commitUnit(ReloadUnit& unit, bool holdPrevious) {
    FrameworkState& s = state();
    size_t replaced = unit.rebuilt.size();
    for (const auto& [original, built] : unit.rebuilt) {
        // Read before the entry is overwritten below. If 10 currently resolves to 20 and the new
        // build is 30, 20 becomes `previous` and 10 then leads to 30.
        const VkPipeline previous = tarnResolvePipeline(reinterpret_cast<VkPipeline>(original));
        recordLayouts(built.pipeline, built.layouts);
        s.replacements[original] = built.pipeline;
        if (holdPrevious) {
            unit.previous.emplace_back(original, previous);
        } else {
            tarnRetirePipeline(previous);
        }
    }
    for (size_t i = 0; i < unit.prepared; ++i) {
        replaced += unit.participantBuilds[i].commit();
        if (!holdPrevious) {
            unit.participantBuilds[i].settle();
        }
    }
    unit.rebuilt.clear();
    unit.committed = true;
    unit.held = holdPrevious;
    return replaced;
}

// Undoes a held commit: the new build is retired, not destroyed, as frames may already have used
// it. For 10, moved from 20 to 30, 30 is retired and 10 leads to 20 again.
void revertUnit(ReloadUnit& unit) {
    FrameworkState& s = state();
    for (const auto& [original, previous] : unit.previous) {
        tarnRetirePipeline(tarnResolvePipeline(reinterpret_cast<VkPipeline>(original)));
        // The previous build was the first one, which needs no entry: tarnResolvePipeline returns
        // the handle itself when none is found.
        if (previous == reinterpret_cast<VkPipeline>(original)) {
            s.replacements.erase(original);
        } else {
            s.replacements[original] = previous;
        }
    }
    for (size_t i = 0; i < unit.prepared; ++i) {
        unit.participantBuilds[i].revert();
    }
    unit.previous.clear();
    unit.prepared = 0;
    unit.committed = false;
    unit.held = false;
}

void startReport(TarnReloadReport& report) {
    report = TarnReloadReport{};
    report.attempted = true;
}

// `shown`: the failure was written where it happened, just before; the refusal points to it instead of
// saying each problem twice.
void refuse(TarnReloadReport& report, const ReloadUnit& unit, const std::string& failure, const char* what,
            bool shown = false) {
    report.refusals.push_back({unit.names, failure});
    if (report.failure.empty()) {
        report.failure = failure;
    }
    LOG_ERROR(std::string(what) + ", the pipelines built from " + joined(unit.names) +
              " keep their previous build: " + (shown ? "see the error above" : failure));
}

void finishReport(TarnReloadReport& report, std::chrono::steady_clock::time_point start) {
    // Success means that nothing was refused, so a reload that had no pipeline to replace also
    // succeeds.
    report.succeeded = report.refusals.empty();
    report.finishedAt = std::chrono::system_clock::now();
    // Measured on the steady clock, which does not jump when the system time is changed;
    // `finishedAt` is wall clock time for display. The start lies in tarnBeginReload, so reading
    // and building are included.
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Builds unit by unit without putting anything into use; a unit that fails does not stop the next.
// Setting `superseded` from elsewhere stops it between builds, not in the middle of one.
// tarnEndReload must follow in either case, because finished builds are still owned by the units.
void tarnBuildReload(TarnPendingReload& reload, const std::atomic<bool>& superseded) {
    bool anyBuilt = false;
    for (ReloadUnit& unit : reload.units) {
        if (superseded) {
            break;
        }
        buildUnit(reload, unit, superseded);
        anyBuilt = anyBuilt || unit.built;
    }
    if (anyBuilt && !superseded) {
        savePipelineCache(reload.target); // the new builds are in it
    }
}

// Decides over each unit separately, so one broken shader does not hold back the others.
// `refusals` goes by unit index and may be shorter than the list; a missing or empty entry means
// no objection. With `use` false everything is discarded and the last report stays as it was.
void tarnEndReload(TarnPendingReload& reload, bool use, const std::vector<std::string>& refusals,
                   bool holdPrevious, const std::vector<size_t>& dropped) {
    if (!use) {
        for (ReloadUnit& unit : reload.units) {
            discardUnit(reload.target.device, unit);
        }
        return; // superseded: a newer reload reports
    }
    TarnReloadReport& report = state().lastReload;
    startReport(report);
    for (size_t i = 0; i < reload.units.size(); ++i) {
        ReloadUnit& unit = reload.units[i];
        const std::string refusal = i < refusals.size() ? refusals[i] : "";
        if (unit.built && refusal.empty()) {
            report.pipelineCount += commitUnit(unit, holdPrevious);
            continue;
        }
        discardUnit(reload.target.device, unit);
        // Units listed in `dropped` are discarded without a refusal or a message, so they do not
        // make the reload count as failed.
        if (std::find(dropped.begin(), dropped.end(), i) != dropped.end()) {
            continue;
        }
        refuse(report, unit,
               !refusal.empty() ? refusal : (unit.failure.empty() ? "the reload was stopped" : unit.failure),
               "Hot reload refused", refusal.empty() && unit.failureShown);
    }
    finishReport(report, reload.start);
    // Also logged when some units were refused but others replaced pipelines. The time is cut to
    // whole milliseconds, so 0.1239 seconds shows as 123 ms.
    if (report.pipelineCount > 0 || report.succeeded) {
        LOG_INFO("Hot reload replaced " + std::to_string(report.pipelineCount) + " pipelines in " +
                 std::to_string(static_cast<int>(report.seconds * 1000.0)) + " ms");
    }
}

// Ends the holding of previous builds: they are retired and the participants told that the new
// ones stay. After this tarnRevertReload has nothing to undo, and a second call passes over every
// unit because `held` is cleared.
void tarnSettleReload(TarnPendingReload& reload) {
    for (ReloadUnit& unit : reload.units) {
        if (!unit.held) {
            continue;
        }
        for (const auto& entry : unit.previous) {
            tarnRetirePipeline(entry.second);
        }
        for (size_t i = 0; i < unit.prepared; ++i) {
            unit.participantBuilds[i].settle();
        }
        unit.previous.clear();
        unit.held = false;
    }
}

// Acts on units committed with `holdPrevious` and not yet settled. The report of the commit is
// replaced by one that lists each undone unit as refused for the reason `why`.
void tarnRevertReload(TarnPendingReload& reload, const std::string& why) {
    TarnReloadReport& report = state().lastReload;
    startReport(report);
    for (ReloadUnit& unit : reload.units) {
        if (unit.held) {
            revertUnit(unit);
            refuse(report, unit, why, "Hot reload undone");
        }
    }
    finishReport(report, reload.start);
}

// Returns copies in the order of reload.units, so an index into this list fits tarnReloadCandidate
// and the `refusals` and `dropped` of tarnEndReload.
std::vector<TarnReloadUnit> tarnReloadUnits(const TarnPendingReload& reload) {
    std::vector<TarnReloadUnit> units;
    for (const ReloadUnit& unit : reload.units) {
        units.push_back({unit.names, unit.built, unit.failure});
    }
    return units;
}

// Gives access to a new build before it is committed; commitUnit and discardUnit empty `rebuilt`,
// so for registered pipelines ask before tarnEndReload. `inUse` must be the first handle, as that
// is the key. The participants are asked next, and null means that the unit has no new build for
// it.
VkPipeline tarnReloadCandidate(const TarnPendingReload& reload, size_t unitIndex, VkPipeline inUse) {
    const ReloadUnit& unit = reload.units.at(unitIndex);
    for (const auto& [original, built] : unit.rebuilt) {
        if (original == handleKey(inUse)) {
            return built.pipeline;
        }
    }
    for (size_t i = 0; i < unit.prepared; ++i) {
        if (unit.participantBuilds[i].candidate) {
            const VkPipeline candidate = unit.participantBuilds[i].candidate(inUse);
            if (candidate != VK_NULL_HANDLE) {
                return candidate;
            }
        }
    }
    return VK_NULL_HANDLE;
}

// Runs the three steps on the calling thread, which is blocked while shaders compile. The flag
// stays false, since nothing can supersede a reload that runs to its end here.
void tarnHotReloadPipelines() {
    const std::shared_ptr<TarnPendingReload> reload = tarnBeginReload(TarnReloadScope{});
    const std::atomic<bool> current{false};
    tarnBuildReload(*reload, current);
    tarnEndReload(*reload, true);
}

// Counts superseded first builds that are held back as well, so it can stay above zero after
// tarnDestroyRetiredPipelines.
size_t tarnRetiredPipelineCount() {
    return state().retirementQueue.size();
}

void tarnDestroyRetiredPipelines() {
    FrameworkState& s = state();
    std::erase_if(s.retirementQueue, [&](const RetiredPipeline& retired) {
        // A first build stays in the queue while its handle is registered. If it were destroyed,
        // Vulkan could give the same value to a new pipeline, and the application's handle would
        // then name two pipelines.
        if (isRegisteredPipeline(retired.pipeline)) {
            return false;
        }
        vkDestroyPipeline(s.device, retired.pipeline, nullptr);
        // The layouts are looked up by handle value, so they must go together with the pipeline,
        // before that value can come back for another one.
        releaseLayoutsOf(retired.pipeline);
        return true;
    });
}

// Copies the words out under the lock, because another thread may drop the entry as soon as the
// lock is released. On a miss `words` is left as it was.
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
    // Makes room before inserting, so the count stays at 32 or below. The entry dropped is the
    // first in the container's order, not the one unused for longest; losing it costs one more
    // compile.
    if (s.spirvBySource.size() >= maxRememberedShaderSources) {
        s.spirvBySource.erase(s.spirvBySource.begin());
    }
    s.spirvBySource[{static_cast<int>(stage), source}] = words;
}

// These features end up in the allowance that buildPipeline checks shaders against. They are
// copied into each BuildTarget, so a reload that has already begun keeps the earlier set.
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
    // Taken from what tarnSetEnabledDeviceFeatures stored, as Vulkan has no query for the features
    // a device was created with.
    allowance.enabledFeatures = s.enabledFeatures;
    return allowance;
}

// Null again after destroyInternalPipeline has run.
VkPipeline tarnGetInternalPipeline() {
    return state().internalPipeline;
}

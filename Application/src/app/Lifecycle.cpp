#include "Lifecycle.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <GLFW/glfw3.h>

#include "Diagnostics.h"
#include "LoopBudget.h"
#include "FileInput.h"
#include "MemoryAdvice.h"
#include "UserFolders.h"
#include "FrameLoop.h"
#include "Presentation.h"
#include "Input.h"
#include "PathUtils.h"
#include "ScreenEncoding.h"
#include "Tarn.h"
#include "WindowPicture.h"

namespace {

GLFWwindow* openWindow(const StartSettings& settings, bool headless) {
    glfwSetErrorCallback(onGlfwError);
    if (glfwInit() != GLFW_TRUE) {
        FATAL_ERROR("Failed to initialize GLFW");
    }
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    // A headless run goes on drawing while the user works in other windows: losing the focus must not
    // minimise its window.
    glfwWindowHint(GLFW_AUTO_ICONIFY, headless ? GLFW_FALSE : GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(settings.width, settings.height, settings.title.c_str(),
                                          glfwGetPrimaryMonitor(), nullptr);
    if (window == nullptr) {
        LOG_INFO("Failed to create GLFW window.");
        FATAL_ERROR("No GLFW window created.");
    }
    return window;
}

VkDescriptorPool createDescriptorPool(VkDevice device, uint32_t maxSets,
                                      const std::vector<VkDescriptorPoolSize>& sizes) {
    VkDescriptorPoolCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    createInfo.maxSets = maxSets;
    createInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
    createInfo.pPoolSizes = sizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkCreateDescriptorPool(device, &createInfo, nullptr, &pool));
    return pool;
}

VkBuffer createUniformBuffer(VkDeviceSize size) {
    return tarnCreateHostCoherentBufferWithBackingMemory(size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                                                                   VK_BUFFER_USAGE_TRANSFER_DST_BIT);
}

void createPoolsAndParticleSet(const VulkanContext& vulkan, SceneResources& scene) {
    const VkDevice device = vulkan.device;
    // Binding 5 of the object layout is a storage buffer; reserving it keeps strict drivers from refusing
    // sets.
    scene.objectDescriptorPool = createDescriptorPool(device, 8,
                                                      {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 24},
                                                       {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 24},
                                                       {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 8}});
    // The scene's particle set, the warm-up's and the trial's.
    scene.particleDescriptorPool = createDescriptorPool(
        device, 3, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3}});
    const std::vector<VkDescriptorSetLayoutBinding> bindings = objectSetLayoutBindings();
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = static_cast<uint32_t>(bindings.size());
    layoutInfo.pBindings = bindings.data();
    CHECK_VULKAN_RESULT(
        vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &scene.objectSetAllocationLayout));
    scene.particleBuffer = tarnCreateHostCoherentBufferWithBackingMemory(
        sizeof(ParticleRecord) * particleCount,
        VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
            VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    scene.particleDescriptorSet = allocateDescriptorSet(device, scene.particleDescriptorPool,
                                                        scene.pipelines.particleDescriptorSetLayout);
}

// The variants' own layouts are identical to objectPipelineLayout, so the object sets bind with it.
void registerVariantLayouts(const SceneResources& scene) {
    for (const auto& row : scene.texturedPipelineVariants) {
        for (VkPipeline variant : row) {
            pipelineLayoutRegistry[variant] = scene.pipelines.objectPipelineLayout;
        }
    }
}

void createLights(SceneResources& scene) {
    const DirectionalLightBlock directional = directionalLightValues();
    scene.directionalLightBuffer = createUniformBuffer(sizeof directional);
    tarnCopyDataIntoHostCoherentBuffer(scene.directionalLightBuffer, &directional, sizeof directional);
    const SecondLightBlock second = secondLightValues();
    scene.secondLightBuffer = createUniformBuffer(sizeof second);
    tarnCopyDataIntoHostCoherentBuffer(scene.secondLightBuffer, &second, sizeof second);
}

void createCommandPool(const VulkanContext& vulkan, SceneResources& scene) {
    VkCommandPoolCreateInfo createInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0,
                                       vulkan.queueFamilyIndex};
    if (vkCreateCommandPool(vulkan.device, &createInfo, nullptr, &scene.commandPool) != VK_SUCCESS) {
        throw std::runtime_error("Failed to create command pool");
    }
}

void loadTextures(const VulkanContext& vulkan, SceneResources& scene) {
    const VkDevice device = vulkan.device;
    scene.terrainTexture =
        loadDdsTexture(device, vulkan.queue, scene.commandPool, "assets/textures/terrain.dds");
    scene.tilesTexture =
        loadDdsTexture(device, vulkan.queue, scene.commandPool, "assets/textures/tiles_diffuse.dds");
    scene.waterNormalTexture =
        loadDdsTexture(device, vulkan.queue, scene.commandPool, "assets/textures/water_normal.dds");
    scene.sceneSampler = createSceneSampler(device);
}

void loadMeshes(SceneResources& scene) {
    size_t sceneTriangles = 0;
    for (size_t i = 0; i < sceneObjectCount; ++i) {
        const std::string path = sceneObjectPlacements[i].objPath;
        // Names the file, so that a model without faces is easy to find from the fatal message that follows.
        LOG_INFO("Loading OBJ file from path[" + path + "]...");
        const GeometryData geometry = loadGeometryFromObj(path, false);
        sceneTriangles += geometry.indices.size() / 3;
        if (sceneTriangles > sceneMaxTriangles) {
            throw std::runtime_error(path + ": with it the scene's models have " +
                                     std::to_string(sceneTriangles) + " triangles, more than the " +
                                     std::to_string(sceneMaxTriangles) +
                                     " the scene may have (each is drawn in every frame)");
        }
        scene.objects[i].geometry = createAndUploadIntoGpuMemory(geometry);
    }
}

void createUniformBuffersAndDescriptors(const VulkanContext& vulkan, SceneResources& scene) {
    for (SceneObject& object : scene.objects) {
        object.uniformBuffer = createUniformBuffer(sizeof(ObjectUniforms));
    }
    scene.particleUniformBuffer = createUniformBuffer(sizeof(ObjectUniforms));
    const VkDevice device = vulkan.device;
    for (SceneObject& object : scene.objects) {
        object.descriptorSet =
            allocateDescriptorSet(device, scene.objectDescriptorPool, scene.objectSetAllocationLayout);
    }
    for (SceneObject& object : scene.objects) {
        writeObjectDescriptors(device, object.descriptorSet, object.uniformBuffer,
                               scene.directionalLightBuffer, scene.secondLightBuffer,
                               scene.terrainTexture.view, scene.sceneSampler, scene.waterNormalTexture.view,
                               scene.sceneSampler);
    }
    writeParticleDescriptors(device, scene.particleDescriptorSet, scene.particleUniformBuffer,
                             scene.particleBuffer);
}

void createParticleOrderOnACpu(const VulkanContext& vulkan, SceneResources& scene) {
    if (tarnDeviceIsACpu()) {
        scene.particleOrder = createParticleOrder(vulkan.device, scene.particleUniformBuffer,
                                                  scene.particleBuffer, particleCount);
    }
}

// Written before the warm-up's dispatch, which reads the buffer on the device.
void uploadParticleStartData(SceneResources& scene) {
    const std::vector<ParticleRecord> start = makeInitialParticles();
    tarnCopyDataIntoHostCoherentBuffer(scene.particleBuffer, start.data(),
                                       start.size() * sizeof(ParticleRecord));
}

void setUpCamera(Application& app) {
    const StartSettings& s = app.settings;
    app.camera = std::make_unique<Camera>(sceneProjection(s, app.presentation.extent));
    app.camera->setYaw(s.yaw);
    app.camera->setPitch(s.pitch);
    attachWindowInput(app.window, &app.input);
    if (app.options.runHeadless) {
        // What a headless run draws is the command line's alone: only Escape, to stop it, is heard.
        glfwSetKeyCallback(app.window, onHeadlessKey);
        return;
    }
    glfwSetMouseButtonCallback(app.window, onMouseButton);
    glfwSetScrollCallback(app.window, onScroll);
    glfwSetKeyCallback(app.window, onKey);
    glfwSetFramebufferSizeCallback(app.window, onFramebufferSize);
    // Motion events keep the cursor from here on; the one query gives where it starts.
    double x = 0.0;
    double y = 0.0;
    glfwGetCursorPos(app.window, &x, &y);
    onCursorPos(app.window, x, y);
    glfwSetCursorPosCallback(app.window, onCursorPos);
}

// The scene's pipelines reload with the framework's, unit by unit. Each unit's build gets a copy of what it
// reads, made here on the thread that draws; it writes only its own pending builds, which the frames never
// touch and which the steps after the build read once it has ended (see Reload.h).
void joinPipelineReloads(Application& app) {
    TarnReloadParticipant scene;
    scene.pipelineFiles = scenePipelineFiles();
    scene.begin = [&app](const TarnReloadScope& scope) {
        struct Builds {
            ScenePipelines pending;  // built by the reload
            ScenePipelines previous; // replaced by them, until settled or reverted
        };
        const auto builds = std::make_shared<Builds>();
        // What the files held when the reload began is what its builds are made from: as the reload beside
        // the frames read them for all its units, else (the reload key without it) as they are now.
        std::map<std::string, std::string> unreadable;
        const bool readByTheReload =
            !app.tooling.reload.runningContent.empty() || !app.tooling.reload.runningUnreadable.empty();
        const std::map<std::string, std::string> contents =
            readByTheReload ? app.tooling.reload.runningContent : readSceneShaders(&unreadable);
        SceneBuildSnapshot snapshot =
            sceneBuildSnapshot(app.vulkan.device, app.presentation.renderPass.renderPass,
                               drawnColorFormat(app.presentation), app.scene.pipelines, scope, contents,
                               readByTheReload ? app.tooling.reload.runningUnreadable : unreadable);
        TarnParticipantBuild build;
        build.build = [snapshot = std::move(snapshot), builds] {
            return prepareScenePipelines(snapshot, builds->pending);
        };
        build.commit = [&app, builds] {
            return commitScenePipelines(app.scene.pipelines, builds->pending, builds->previous);
        };
        build.discard = [&app, builds] { discardScenePipelines(app.vulkan.device, builds->pending); };
        build.settle = [builds] { settleScenePipelines(builds->previous); };
        build.revert = [&app, builds] { revertScenePipelines(app.scene.pipelines, builds->previous); };
        build.candidate = [&app, builds](VkPipeline inUse) {
            const VkPipeline candidate = sceneCandidateFor(app.scene.pipelines, builds->pending, inUse);
            if (candidate != VK_NULL_HANDLE && inUse == app.scene.pipelines.particleComputePipeline) {
                // A new simulation may declare another local size: a trial dispatches it with its own count.
                app.scene.candidateWorkgroupCounts[candidate] = builds->pending.particleWorkgroupCount;
            }
            return candidate;
        };
        return build;
    };
    tarnAddReloadParticipant(scene);
}

// In the user's cache directory; empty (the cache stays in memory) when the system names none.
std::string pipelineCacheFile() {
    const std::filesystem::path directory = userCacheDirectory();
    if (directory.empty()) {
        return "";
    }
    return utf8FromPath(directory / "mossglen" / "pipeline-cache.bin");
}

std::string shaderDirectory() {
    return utf8FromPath(pathFromUtf8(resolveShaderPath(sceneShaderFiles[0].path)).parent_path());
}

void createFrameSynchronisation(const VulkanContext& vulkan, PresentationState& presentation) {
    VkSemaphoreCreateInfo createInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
    if (vkCreateSemaphore(vulkan.device, &createInfo, nullptr, &presentation.imageAvailableSemaphore) !=
        VK_SUCCESS) {
        throw std::runtime_error("Failed to create imageAvailableSemaphore");
    }
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    if (vkCreateFence(vulkan.device, &fenceInfo, nullptr, &presentation.frameFence) != VK_SUCCESS) {
        throw std::runtime_error("Failed to create the frame fence");
    }
}

// A scene pipeline whose frame would run away (every shader compiles, but a loop makes the frame take far
// longer than a frame may) is found by the same trial as a reloaded build, before the first frame, and
// drawn by stand-ins instead, waiting for its files to change. Before any frame there is nothing to compare
// the trial with and no previous build to keep, so the bound is half the frame timeout: a slow first frame
// is drawn, one that would come near ending the session is not.
void standInForRunawayPipelines(Application& app) {
    if (slowFrameBound(app.tooling.reload) <= 0.0) {
        return;
    }
    const double bound = app.settings.frameTimeoutSeconds / 2.0;
    // The whole frame first: only when it would run away is each pipeline tried alone to find which.
    if (tryBuildsInUse(app, bound).predictedSeconds <= bound) {
        return;
    }
    const std::vector<std::vector<std::string>> files = scenePipelineFiles();
    ScenePipelineSelection runaway{};
    for (size_t pipeline = 0; pipeline < files.size(); ++pipeline) {
        if (app.scene.standIns.covers(files[pipeline].front())) {
            continue;
        }
        const TrialResult trial = tryScenePipelineAlone(app, pipeline, bound);
        if (trial.predictedSeconds > bound) {
            runaway[pipeline] = true;
            std::ostringstream reason;
            reason.precision(1);
            reason << std::fixed << shaderFileNames(files[pipeline]) << " would take "
                   << (trial.reachedBound ? "more than " : "about ") << trial.predictedSeconds
                   << " s a frame (the bound is " << bound << " s): drawn by stand-ins until they change";
            LOG_ERROR(reason.str());
            markWaitingForChange(app.tooling.reload, files[pipeline], reason.str());
        }
    }
    if (std::none_of(runaway.begin(), runaway.end(), [](bool r) { return r; })) {
        return;
    }
    vkDeviceWaitIdle(app.vulkan.device); // only the trials have drawn
    if (runaway[0]) {
        for (const auto& row : app.scene.texturedPipelineVariants) {
            for (VkPipeline variant : row) {
                pipelineLayoutRegistry.erase(variant);
            }
        }
        destroyTexturedPipelineVariants(app.scene.texturedPipelineVariants);
        SceneStandIns textured;
        for (const std::string& file : files[0]) {
            textured.sources[file] = standInShaderSource(file);
        }
        app.scene.texturedPipelineVariants = createTexturedPipelineVariants(textured);
        registerVariantLayouts(app.scene);
    }
    standInScenePipelines(app.vulkan.device, app.presentation.renderPass.renderPass, app.scene.pipelines,
                          runaway);
}

} // namespace

namespace {

// A sequence that would write over files stops before anything is drawn, not when it reaches them.
void refuseSequenceOverFiles(const CommandLineOptions& options) {
    if (options.frames == 0) {
        return;
    }
    const std::string name = options.hasFilename ? options.filename : "screenshot";
    if (const std::string refusal = sequenceNamesRefusal(name, options.frames, options.replaceFrames);
        !refusal.empty()) {
        FATAL_ERROR("The frame sequence from [" + sequenceFrameName(name, 0, options.frames) +
                    "] cannot start: " + refusal);
    }
}

// The pipeline cache and the driver's own shader cache are written in the user's cache folder. A full one
// fails the writes, and the driver maps its cache files, so that a full disk there ends the program by a
// signal: with less room than they may write, the program runs without both.
void keepCachesWithinTheirFolder(StartSettings& settings) {
    const std::filesystem::path folder = userCacheDirectory();
    std::filesystem::path existing = folder;
    std::error_code error;
    while (!existing.empty() && existing != existing.parent_path() &&
           !std::filesystem::exists(existing, error)) {
        existing = existing.parent_path();
    }
    if (existing.empty()) {
        return;
    }
    const std::filesystem::space_info space = std::filesystem::space(existing, error);
    if (error || space.available >= cacheRoomNeeded) {
        return;
    }
    LOG_ERROR("The cache folder [" + utf8FromPath(folder) + "] has " +
              std::to_string(space.available / 1024) + " KiB free, less than the " +
              std::to_string(cacheRoomNeeded >> 20) +
              " MiB the pipeline cache and the driver's shader cache may write: running without them");
    settings.pipelineCache = false;
    turnOffDriverShaderCache();
}

} // namespace

bool isInteractiveRun(const CommandLineOptions& options) {
    return !options.runHeadless && options.frames == 0;
}

void startUpSettings(Application& app, int argc, const char* const* argv) {
    if (asksForHelpOrVersion(argc, argv)) {
        CommandLineOptions asked;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            asked.showHelp = asked.showHelp || argument == "--help" || argument == "-h";
        }
        std::cout << (asked.showHelp ? usageText() : std::string("mossglen ") + MOSSGLEN_VERSION + "\n")
                  << std::flush;
        throw ClosedDuringStartUp{};
    }
    LOG_INFO(":::::: Mossglen ::::::");
    parseCommandLine(app.options, argc, argv);
    app.settings =
        readStartSettings(settingsFilesOf(app.options.hasInitCamera, app.options.initCameraPath,
                                          app.options.hasInitRenderer, app.options.initRendererPath));
    setLoopIterationBudget(static_cast<uint32_t>(app.settings.loopBudget));
    refuseSequenceOverFiles(app.options);
    keepCachesWithinTheirFolder(app.settings);
}

void startUpWindowAndVulkan(Application& app) {
    // Before the window and the device, while the program is still small: every compile is forked from it.
    tarnStartShaderCompilerHost();
    compileShadersAhead(); // the host compiles while the window, the device and the frameworks come up
    keepFreedMemoryForReuse();
    adviseHugePagesForTheHeap();
    app.window = openWindow(app.settings, app.options.runHeadless);
    app.vulkan = bringUpVulkan(app.window, windowFramebufferSize(app.window));
    app.presentation.extent = app.vulkan.swapchainExtent;
    if (!waitUntilSwapchainDrawable(app)) {
        tearDownVulkan(app.vulkan);
        glfwDestroyWindow(app.window);
        glfwTerminate();
        throw ClosedDuringStartUp{};
    }
}

void startUpFrameworks(Application& app) {
    createDepthImageAndDescription(app);
    tarnSetPipelineCacheFile(app.settings.pipelineCache ? pipelineCacheFile() : "",
                             app.settings.pipelineCache);
    if (!initBaseFramework(app.vulkan.instance, app.vulkan.surface, app.vulkan.physicalDevice,
                           app.vulkan.device, app.vulkan.queue, app.presentation.swapchainConfig)) {
        FATAL_ERROR("Failed to initialize the KELDA framework.");
    }
    tarnSetEnabledDeviceFeatures(app.vulkan.enabledFeatures);
}

void startUpPipelineVariants(Application& app) {
    // In a session the writer mends a broken file in place: its pipelines start with stand-ins. A run that
    // only writes frames ends on it, with its message.
    if (isInteractiveRun(app.options)) {
        app.scene.standIns =
            findBrokenSceneShaders(drawnColorFormat(app.presentation), tarnDeviceAllowance());
        for (const SceneStandIns::Failure& failure : app.scene.standIns.failures) {
            LOG_ERROR(failure.reason + "\n         " + shaderFileNames(failure.files) +
                      ": drawn by stand-ins until they compile and fit");
        }
    }
    app.scene.texturedPipelineVariants = createTexturedPipelineVariants(app.scene.standIns);
    const VkImageLayout colorFinalLayout = encodesScreen(app.presentation.screenEncoding)
                                               ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                               : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    app.presentation.renderPass =
        createCustomRenderPass(app.vulkan.device, app.presentation.swapchainConfig, colorFinalLayout);
    app.presentation.renderPassParts =
        createScenePassParts(app.vulkan.device, app.presentation.swapchainConfig, colorFinalLayout);
}

void startUpShaderModules(Application& app) {
    app.scene.pipelines.shaderModules =
        createSceneShaderModules(app.vulkan.device, app.scene.pipelines.shaderSpirv, app.scene.standIns);
}

void startUpScenePipelines(Application& app) {
    createScenePipelines(app.vulkan.device, app.presentation.renderPass.renderPass,
                         drawnColorFormat(app.presentation), app.scene.pipelines);
    registerVariantLayouts(app.scene);
}

void startUpTextures(Application& app) {
    createCommandPool(app.vulkan, app.scene);
    loadTextures(app.vulkan, app.scene);
}

void startUpDescriptorsAndWarmUp(Application& app) {
    createPoolsAndParticleSet(app.vulkan, app.scene);
    createLights(app.scene);
    createUniformBuffersAndDescriptors(app.vulkan, app.scene);
    createParticleOrderOnACpu(app.vulkan, app.scene);
    uploadParticleStartData(app.scene);
    setUpCamera(app);
    updateFrameUniforms(app); // the warm-up draws with the first frame's uniform values
    startPipelineWarmUp(app);
}

void startUpMeshes(Application& app) {
    loadMeshes(app.scene);
}

void startUpInput(Application& app) {
    createFrameSynchronisation(app.vulkan, app.presentation);
    if (!app.options.runHeadless) {
        tarnEnablePipelineHotReloading(app.window, GLFW_KEY_F5, 0);
    }
    joinPipelineReloads(app);
    app.tooling.reload.slowFrameLimitSeconds = app.settings.slowFrameLimitSeconds;
    startReloads(app.tooling.reload, app.scene.standIns);
    if (!app.options.runHeadless) {
        // Its callbacks chain those above, so it comes last.
        createOverlay(app);
        app.input.overlayVisible = app.settings.overlayShown;
    }
    if (app.settings.watchShaders && !app.options.runHeadless) {
        app.tooling.shaderWatch = startShaderWatch(shaderDirectory(), shaderWatchNames(readSceneShaders()));
    }
}

void startUp(Application& app, int argc, const char* const* argv) {
    startUpSettings(app, argc, argv);
    startUpWindowAndVulkan(app);
    startUpFrameworks(app);
    // While the shaders sent ahead are still compiling.
    startUpTextures(app);
    startUpPipelineVariants(app);
    startUpShaderModules(app);
    startUpScenePipelines(app);
    startUpDescriptorsAndWarmUp(app);
    try {
        // While the device compiles for the warm-up.
        startUpMeshes(app);
        startUpInput(app);
    } catch (...) {
        // The program must not exit while the device still runs the warm-up on its own threads.
        finishPipelineWarmUp(app);
        throw;
    }
    finishPipelineWarmUp(app); // before the first frame rewrites the uniforms it reads
    moveSceneToChosenMoment(app);
    if (isInteractiveRun(app.options)) {
        // Tried with the first frame's view.
        if (app.options.hasTime) {
            updateSceneCameraAt(*app.camera, app.input, static_cast<float>(chosenMomentOfNextFrame(app)));
        } else {
            updateSceneCamera(*app.camera, app.input);
        }
        updateFrameUniforms(app);
        standInForRunawayPipelines(app);
    }
}

void shutDown(Application& app) {
    const VkDevice device = app.vulkan.device;
    stopReloads(app.tooling.reload);
    finishPictures(app.tooling.pictures);
    releaseImageAcquiredAhead(app);
    vkDeviceWaitIdle(device);
    destroyFrameTrial(app);
    destroyOverlay(app.vulkan, app.input, app.tooling);
    destroyDepthAndDrawImages(app.vulkan, app.presentation);
    destroyScreenEncoding(device, app.presentation.screenEncoding);
    vkDestroyDescriptorSetLayout(device, app.scene.objectSetAllocationLayout, nullptr);
    vkDestroyDescriptorSetLayout(device, app.scene.pipelines.particleDescriptorSetLayout, nullptr);
    vkDestroyDescriptorPool(device, app.scene.objectDescriptorPool, nullptr);
    vkDestroyDescriptorPool(device, app.scene.particleDescriptorPool, nullptr);
    for (const SceneObject& object : app.scene.objects) {
        tarnDestroyHostCoherentBufferAndItsBackingMemory(object.uniformBuffer);
        destroyGeometryBuffers(object.geometry);
    }
    destroyParticleOrder(device, app.scene.particleOrder);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(app.scene.particleBuffer);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(app.scene.particleUniformBuffer);
    vkDestroySampler(device, app.scene.sceneSampler, nullptr);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(app.scene.secondLightBuffer);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(app.scene.directionalLightBuffer);
    vkDestroyImageView(device, app.scene.tilesTexture.view, nullptr);
    tarnDestroyImageAndItsBackingMemory(app.scene.tilesTexture.image);
    vkDestroyImageView(device, app.scene.waterNormalTexture.view, nullptr);
    tarnDestroyImageAndItsBackingMemory(app.scene.waterNormalTexture.image);
    vkDestroyImageView(device, app.scene.terrainTexture.view, nullptr);
    for (VkImageView view : swapchainImageViews) {
        vkDestroyImageView(device, view, nullptr);
    }
    swapchainImageViews.clear();
    tarnDestroyImageAndItsBackingMemory(app.scene.terrainTexture.image);
    vkDestroyCommandPool(device, app.scene.commandPool, nullptr);
    destroyTexturedPipelineVariants(app.scene.texturedPipelineVariants);
    vkDestroySemaphore(device, app.presentation.imageAvailableSemaphore, nullptr);
    vkDestroyFence(device, app.presentation.frameFence, nullptr);
    stopShaderWatch(app.tooling.shaderWatch);
    destroyScenePipelinesAndModules(device, app.scene.pipelines);
    pipelineLayoutRegistry.clear(); // its pipelines are gone
    vkDestroyRenderPass(device, app.presentation.renderPass.renderPass, nullptr);
    destroyScenePassParts(device, app.presentation.renderPassParts);
    destroyScenePipelineLayouts(device, app.scene.pipelines);
    for (VkFramebuffer framebuffer : app.presentation.renderPass.framebuffers) {
        vkDestroyFramebuffer(device, framebuffer, nullptr);
    }
    tarnSavePipelineCache();
    destroyBaseFramework();
    tearDownVulkan(app.vulkan);
    glfwDestroyWindow(app.window);
    glfwTerminate();
    tarnStopShaderCompilerHost();
}

#pragma once
// Everything the program owns from start-up to shutdown: the one state the start-up, the frame loop, the
// presentation, the reload and the overlay work on.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <vulkan/vulkan.h>

#include "Camera.h"
#include "FrameTrial.h"
#include "Input.h"
#include "Overlay.h"
#include "ParticleOrder.h"
#include "Particles.h"
#include "PipelineWarmUp.h"
#include "Pipelines.h"
#include "Reload.h"
#include "RenderPass.h"
#include "ScreenEncoding.h"
#include "Scene.h"
#include "Settings.h"
#include "ShaderWatch.h"
#include "Textures.h"
#include "Utils.h"
#include "VulkanSetup.h"
#include "WindowPicture.h"

struct GLFWwindow;

// How the presentation waits for window events (glfwWaitEvents when empty), and a step run just before each
// swapchain build (none when empty): a test passes its own in to change the window at those moments.
struct PresentationSeams {
    std::function<void()> waitForWindowEvents;
    std::function<void()> beforeSwapchainBuild;
};

// The swapchain and what is drawn into it: its extent and description, the depth image, the screen
// encoding's draw images, the scene's framebuffers, the acquire semaphore, the frame fence and the image
// acquired ahead. Re-made together when the swapchain is.
struct PresentationState {
    VkExtent2D extent{};
    VkImage depthImage = VK_NULL_HANDLE;
    // Where the swapchain does not encode sRGB, the images the scene is drawn into and the pass that copies
    // them to the screen.
    ScreenEncoding screenEncoding;
    bool swapchainStale = false; // acquire or present reported a swapchain that no longer fits the surface
    TarnSwapchainConfig swapchainConfig;
    CustomRenderPass renderPass;
    ScenePassParts renderPassParts; // the same pass in parts, for frames whose passes the overlay times
    VkSemaphore imageAvailableSemaphore = VK_NULL_HANDLE;
    // The next frame's image, acquired before this frame's present (imageAvailableSemaphore then signalled).
    std::optional<uint32_t> imageAcquiredAhead;
    VkFence frameFence = VK_NULL_HANDLE; // signalled when the frame's commands are done
    double lastFrameSeconds = 0.0;       // from the last frame's submit to its fence
};

// What the scene is drawn with, made at start-up and released at shutdown: pipelines, pools, layouts,
// buffers, textures, the sampler, the objects and the particles' order.
struct SceneResources {
    TexturedPipelineVariants texturedPipelineVariants{};
    ScenePipelines pipelines;
    SceneStandIns standIns; // the files drawn by stand-ins since start-up, and why
    // The workgroups of each new simulation build a reload has offered for a trial (cleared when it ends).
    std::map<VkPipeline, uint32_t> candidateWorkgroupCounts;
    VkDescriptorPool objectDescriptorPool = VK_NULL_HANDLE;
    VkDescriptorPool particleDescriptorPool = VK_NULL_HANDLE;
    VkDescriptorSetLayout objectSetAllocationLayout = VK_NULL_HANDLE;
    VkBuffer particleBuffer = VK_NULL_HANDLE;
    VkDescriptorSet particleDescriptorSet = VK_NULL_HANDLE;
    ParticleOrder particleOrder; // made only where the device rasterises on the CPU
    VkBuffer directionalLightBuffer = VK_NULL_HANDLE;
    VkBuffer secondLightBuffer = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    TextureImage terrainTexture;
    TextureImage tilesTexture;
    TextureImage waterNormalTexture;
    VkSampler sceneSampler = VK_NULL_HANDLE;
    std::array<SceneObject, sceneObjectCount> objects{};
    VkBuffer particleUniformBuffer = VK_NULL_HANDLE;
    ObjectUniforms uniformBlock{};
};

// The writer's tools around the frames: the shader watch, the reload beside the frames, pictures being
// written, the overlay and the start-up warm-up.
struct Tooling {
    ShaderWatch shaderWatch;
    ReloadState reload;
    PictureWriter pictures; // F12 pictures and sequence frames being written
    Overlay overlay;
    PipelineWarmUp warmUp; // under way from the scene pipelines to the first frame
    FrameTrial trial;      // where reloaded builds are tried before they draw the window
};

struct Application {
    CommandLineOptions options;
    StartSettings settings;
    GLFWwindow* window = nullptr;
    VulkanContext vulkan;
    PresentationState presentation;
    SceneResources scene;
    std::unique_ptr<Camera> camera;
    uint64_t framesDrawnAtChosenMoments = 0; // with --time: frame i shows --time + i / --fps
    uint64_t nextSceneStep = 0;              // with --time: the grid step the scene takes next
    // Last but for the window's state: its threads (the reload's, the pictures') end before anything above
    // that they use goes.
    Tooling tooling;
    PresentationSeams seams;
    WindowInput input; // what the window's callbacks leave for the frames; the window's user pointer
};

#pragma once
// Everything the program owns from start-up to shutdown, and the order in which it is built and released.

#include <functional>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <vulkan/vulkan.h>

#include "Camera.h"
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

struct Application {
    CommandLineOptions options;
    StartSettings settings;
    GLFWwindow* window = nullptr;
    VulkanContext vulkan;
    VkExtent2D extent{};
    VkImage depthImage = VK_NULL_HANDLE;
    // Where the swapchain does not encode sRGB, the images the scene is drawn into and the pass that copies
    // them to the screen.
    ScreenEncoding screenEncoding;
    bool swapchainStale = false; // acquire or present reported a swapchain that no longer fits the surface
    TarnSwapchainConfig swapchainConfig;
    TexturedPipelineVariants texturedPipelineVariants{};
    CustomRenderPass renderPass;
    ScenePipelines pipelines;
    ScenePipelines pendingPipelines; // built by a reload, until it commits or discards them
    ShaderWatch shaderWatch;
    ReloadState reload;
    PictureWriter pictures; // F12 pictures being written
    Overlay overlay;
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
    std::unique_ptr<Camera> camera;
    VkSemaphore imageAvailableSemaphore = VK_NULL_HANDLE;
    // The next frame's image, acquired before this frame's present (imageAvailableSemaphore then signalled).
    std::optional<uint32_t> imageAcquiredAhead;
    VkFence frameFence = VK_NULL_HANDLE; // signalled when the frame's commands are done
    ObjectUniforms uniformBlock{};
    PipelineWarmUp warmUp; // under way from the scene pipelines to the first frame
};

// Runs start-up to the point where the first frame can be drawn. Throws on the first failure.
void startUp(Application& app, int argc, const char* const* argv);

// The phases of start-up, in the order startUp runs them (the frame benchmark times each one).
void startUpSettings(Application& app, int argc, const char* const* argv); // banner, command line, settings
void startUpWindowAndVulkan(Application& app);  // GLFW, window, instance to swapchain
void startUpFrameworks(Application& app);       // depth image, swapchain description, KELDA and tarn
void startUpTextures(Application& app);         // command pool, textures, sampler
void startUpPipelineVariants(Application& app); // framework variants and the scene render pass
void startUpShaderModules(Application& app);    // the nine scene shaders
void startUpScenePipelines(Application& app);   // layouts and the four scene pipelines
// Pools, sets, lights, uniform buffers, particle data and camera; then starts the pipeline warm-up.
void startUpDescriptorsAndWarmUp(Application& app);
void startUpMeshes(Application& app); // meshes, while the warm-up runs
void startUpInput(Application& app);  // semaphore and fence, hot reload, overlay, shader watch
// Then finishPipelineWarmUp.
// Re-creates the swapchain for the surface as it is now, with everything sized by it: views, depth image,
// The format the scene's pipelines draw in: the swapchain's, or the sRGB view of the images drawn into where
// it does not encode.
VkFormat drawnColorFormat(const Application& app);
// framebuffers, the frameworks' swapchain description and the camera's aspect ratio. While the window is
// minimised, unmapped or too small to draw into it waits for events, also when the surface shrinks between
// the check and the build; returns false when the window is closed meanwhile. A size event that changes
// nothing, on a swapchain that is not out of date, keeps the swapchain.
bool recreateSwapchainResources(Application& app);
// Submits `commandBuffer` (none when null) to wait on the acquire's semaphore and signal frameFence.
VkResult submitAfterAcquire(const Application& app, VkCommandBuffer commandBuffer);
// Gives up an image acquired ahead that no frame will draw: waits on its acquire, so that the semaphore is
// free for the next acquire or its release. The image goes with its swapchain.
void releaseImageAcquiredAhead(Application& app);
// Whether the window is on screen: neither minimised nor unmapped.
bool windowShown(GLFWwindow* window);
// Waits for events until the window is shown and its surface is at least 128 px in each direction; false
// when the window is closed first.
bool waitUntilDrawable(Application& app);
// How the waits above wait for window events (glfwWaitEvents), and a step run just before each swapchain
// build: tests replace them to change the window at those moments.
extern std::function<void()> waitForWindowEvents;
extern std::function<void()> beforeSwapchainBuild;
// Thrown by start-up when the window is closed while it waits for a drawable window, or after printing the
// usage or the version (--help, --version); nothing is left to release, and the program exits with 0.
struct ClosedDuringStartUp {};
// Releases everything in the fixed shutdown order; the device is idle afterwards.
void shutDown(Application& app);

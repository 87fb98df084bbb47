#pragma once
// Presentation: the swapchain's images drawn into and shown. Acquiring (ahead of the present, or now),
// submitting after the acquire, waiting for the frame within the frame timeout, presenting, giving back an
// image no frame will draw, re-creating the swapchain and everything sized by it, and waiting until the
// window can be drawn into.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <glm/glm.hpp>
#include <vulkan/vulkan.h>

struct Application;
struct PresentationState;
struct VulkanContext;
struct SceneResources;
struct GLFWwindow;
struct StartSettings;

// Images of their own that the scene's render pass draws into, like a swapchain image and its depth: for
// draws no window shows.
struct OffscreenSceneTarget {
    VkImage colorImage = VK_NULL_HANDLE;
    VkImageView colorView = VK_NULL_HANDLE;
    VkImage depthImage = VK_NULL_HANDLE; // only when the scene pass has a depth attachment
    VkImageView depthView = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
};
OffscreenSceneTarget createOffscreenSceneTarget(const VulkanContext& vulkan,
                                                const PresentationState& presentation, VkExtent2D extent);
// Nothing for a target never made.
void destroyOffscreenSceneTarget(VkDevice device, OffscreenSceneTarget& target);

// A frame did not finish within the renderer's frame timeout, or the device was lost. Its ERROR line is
// already written. The device may still be busy with it, so nothing may wait for the device any more: the
// program ends at once.
struct DeviceUnresponsive : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the ERROR line for a frame that timed out or a lost device, naming the pipelines in use and their
// shader files, and throws DeviceUnresponsive.
[[noreturn]] void giveUpOnTheDevice(const Application& app, VkResult result);
// What a frame draws: triangles, models, particles and pipelines, for that ERROR line.
std::string describeFrameContents(const SceneResources& scene);

// The window's drawable size in pixels, as the window system reports it.
VkExtent2D windowFramebufferSize(GLFWwindow* window);
// The scene's projection: the settings' field of view and depth range, the swapchain's aspect ratio, so the
// picture keeps its proportions on any screen and window size.
glm::mat4 sceneProjection(const StartSettings& settings, VkExtent2D extent);

// The images sized by the swapchain besides its own: the depth image, the images drawn into where the
// swapchain does not encode sRGB, and the frameworks' description of them all.
void createDepthImageAndDescription(Application& app);
void destroyDepthAndDrawImages(const VulkanContext& vulkan, PresentationState& presentation);
// The format the scene's pipelines draw in: the swapchain's, or the sRGB view of the images drawn into where
// it does not encode.
VkFormat drawnColorFormat(const PresentationState& presentation);

// The swapchain start-up built, met as at run time when it is too small to draw into: the window waits to
// grow and the swapchain is built again (false when the window is closed meanwhile); a headless run stops.
bool waitUntilSwapchainDrawable(Application& app);
// Re-creates the swapchain for the surface as it is now, with everything sized by it: views, depth image,
// framebuffers, the frameworks' swapchain description and the camera's aspect ratio. While the window is
// minimised, unmapped or too small to draw into it waits for events, also when the surface shrinks between
// the check and the build; returns false when the window is closed meanwhile. A size event that changes
// nothing, on a swapchain that is not out of date, keeps the swapchain.
bool recreateSwapchainResources(Application& app);
// Whether the window is on screen: neither minimised nor unmapped.
bool windowShown(GLFWwindow* window);
// Waits for events until the window is shown and its surface is at least 128 px in each direction; false
// when the window is closed first.
bool waitUntilDrawable(Application& app);

// The next image, or nothing when the swapchain is out of date (then nothing was signalled) or, with a
// timeout of 0, when no image is free yet. A suboptimal image is still drawn and presented; the swapchain is
// re-created after it.
std::optional<uint32_t> acquireImage(const VulkanContext& vulkan, PresentationState& presentation,
                                     uint64_t timeout = UINT64_MAX);
// The image acquired for this frame before the last one was presented, else one acquired now.
std::optional<uint32_t> takeFrameImage(Application& app);
// Acquires the next frame's image before this frame's present, when one is free at once.
void acquireAhead(Application& app);
// Submits `commandBuffer` (none when null) to wait on the acquire's semaphore and signal frameFence.
VkResult submitAfterAcquire(const Application& app, VkCommandBuffer commandBuffer);
// The same for a frame's commands: a lost device ends the program (giveUpOnTheDevice).
void submitFrameCommands(const Application& app, VkCommandBuffer commandBuffer);
// Commands that draw into no image (the scene's steps to a chosen moment): submitted to signal frameFence,
// any failure ends the program (giveUpOnTheDevice).
void submitOutsideFrame(const Application& app, VkCommandBuffer commandBuffer);
// Waits for frameFence at most the frame timeout, else giveUpOnTheDevice.
void waitForFrame(const Application& app);
// Presents the image; an out-of-date or suboptimal swapchain is marked for re-creation.
void presentFrame(const VulkanContext& vulkan, PresentationState& presentation, uint32_t imageIndex);
// Gives up an image acquired ahead that no frame will draw: waits on its acquire, so that the semaphore is
// free for the next acquire or its release. The image goes with its swapchain.
void releaseImageAcquiredAhead(Application& app);

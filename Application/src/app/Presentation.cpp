#include "Presentation.h"

#include "Application.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

#include <GLFW/glfw3.h>

#include "Diagnostics.h"
#include "Input.h"
#include "Interruption.h"
#include "Pipelines.h"
#include "Tarn.h"

namespace {

// The frameworks draw nothing below this size in either direction (a minimised window reports 0 x 0).
constexpr uint32_t smallestDrawableExtent = 128;

bool drawable(VkExtent2D extent) {
    return extent.width >= smallestDrawableExtent && extent.height >= smallestDrawableExtent;
}

bool sameExtent(VkExtent2D a, VkExtent2D b) {
    return a.width == b.width && a.height == b.height;
}

std::string smallSurfaceText(VkExtent2D extent, const char* consequence) {
    return "The window's drawable area is " + std::to_string(extent.width) + " x " +
           std::to_string(extent.height) + ", below the " + std::to_string(smallestDrawableExtent) + " x " +
           std::to_string(smallestDrawableExtent) + " the renderer draws into; " + consequence;
}

// Builds the swapchain for the surface as it is now. The surface can shrink between the check that it is
// drawable and the build (each asks the surface anew): a swapchain too small to draw into is built again once
// the window is large enough. False when the window closes meanwhile.
void beforeSwapchainBuild(const Application& app) {
    if (app.seams.beforeSwapchainBuild) {
        app.seams.beforeSwapchainBuild();
    }
}

bool buildDrawableSwapchain(Application& app) {
    beforeSwapchainBuild(app);
    recreateSwapchain(app.vulkan, windowFramebufferSize(app.window));
    while (!drawable(app.vulkan.swapchainExtent)) {
        if (!waitUntilDrawable(app)) {
            return false;
        }
        beforeSwapchainBuild(app);
        recreateSwapchain(app.vulkan, windowFramebufferSize(app.window));
    }
    app.presentation.extent = app.vulkan.swapchainExtent;
    return true;
}

} // namespace

VkExtent2D windowFramebufferSize(GLFWwindow* window) {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    return {static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0))};
}

// The aspect ratio is the swapchain's, so the picture keeps its proportions on any screen and window size.
glm::mat4 sceneProjection(const StartSettings& s, VkExtent2D extent) {
    constexpr float degreesToRadians = 0.017453292f;
    const float aspectRatio = static_cast<float>(extent.width) / static_cast<float>(extent.height);
    return makePerspectiveProjection(s.fovDegrees * degreesToRadians, aspectRatio, s.nearDistance,
                                     s.farDistance);
}

void createDepthImageAndDescription(Application& app) {
    app.presentation.depthImage = tarnCreateDeviceLocalImageWithBackingMemory(
        app.vulkan.physicalDevice, app.vulkan.device, app.presentation.extent.width,
        app.presentation.extent.height, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    createScreenEncoding(app.vulkan, app.presentation.extent, app.presentation.screenEncoding);
    app.presentation.swapchainConfig =
        describeSwapchain(app.vulkan, app.presentation.extent, app.presentation.depthImage,
                          app.settings.depthTestEnabled, app.presentation.screenEncoding.drawImages);
}

void destroyDepthAndDrawImages(const VulkanContext& vulkan, PresentationState& presentation) {
    if (presentation.depthImage != VK_NULL_HANDLE) { // released when the window closed during a re-creation
        tarnDestroyImageAndItsBackingMemory(presentation.depthImage);
        presentation.depthImage = VK_NULL_HANDLE;
    }
    releaseScreenEncodingTargets(vulkan.device, presentation.screenEncoding);
}

VkFormat drawnColorFormat(const PresentationState& presentation) {
    return presentation.swapchainConfig.swapchainImages.front().colorAttachmentImageDetails.imageFormat;
}

bool windowShown(GLFWwindow* window) {
    return !glfwGetWindowAttrib(window, GLFW_ICONIFIED) && glfwGetWindowAttrib(window, GLFW_VISIBLE);
}

bool waitUntilDrawable(Application& app) {
    bool reported = false;
    for (;;) {
        const bool shown = windowShown(app.window);
        const VkExtent2D extent = currentSwapchainExtent(app.vulkan, windowFramebufferSize(app.window));
        if (shown && drawable(extent)) {
            return true;
        }
        if (glfwWindowShouldClose(app.window) || interruptionRequested() != nullptr) {
            return false;
        }
        if (shown && !reported) {
            LOG_WARNING(smallSurfaceText(extent, "waiting for it to grow"));
            reported = true;
        }
        if (app.seams.waitForWindowEvents) {
            app.seams.waitForWindowEvents();
        } else {
            glfwWaitEventsTimeout(0.1); // a signal wakes no event wait: it is looked for ten times a second
        }
    }
}

namespace {

// Submits `commandBuffer` (none when null) to signal frameFence, after the acquire's semaphore when asked.
VkResult submitSignallingFrameFence(const VulkanContext& vulkan, const PresentationState& presentation,
                                    VkCommandBuffer commandBuffer, bool afterAcquire) {
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.waitSemaphoreCount = afterAcquire ? 1 : 0;
    submitInfo.pWaitSemaphores = &presentation.imageAvailableSemaphore;
    submitInfo.pWaitDstStageMask = &waitStage;
    submitInfo.commandBufferCount = commandBuffer == VK_NULL_HANDLE ? 0 : 1;
    submitInfo.pCommandBuffers = &commandBuffer;
    CHECK_VULKAN_FAILURE(vkResetFences(vulkan.device, 1, &presentation.frameFence));
    return vkQueueSubmit(vulkan.queue, 1, &submitInfo, presentation.frameFence);
}

} // namespace

VkResult submitAfterAcquire(const Application& app, VkCommandBuffer commandBuffer) {
    return submitSignallingFrameFence(app.vulkan, app.presentation, commandBuffer, true);
}

void releaseImageAcquiredAhead(Application& app) {
    if (!app.presentation.imageAcquiredAhead) {
        return;
    }
    app.presentation.imageAcquiredAhead.reset();
    CHECK_VULKAN_FAILURE(submitAfterAcquire(app, VK_NULL_HANDLE));
    CHECK_VULKAN_FAILURE(
        vkWaitForFences(app.vulkan.device, 1, &app.presentation.frameFence, VK_TRUE, UINT64_MAX));
}

bool waitUntilSwapchainDrawable(Application& app) {
    if (drawable(app.presentation.extent)) {
        return true;
    }
    // A headless run has nothing to wait for.
    if (app.options.runHeadless) {
        FATAL_ERROR(smallSurfaceText(app.presentation.extent, "a headless run cannot wait for it to grow"));
    }
    return waitUntilDrawable(app) && buildDrawableSwapchain(app);
}

namespace {

// A headless run never waits for its window, and draws every frame at the size it started with: a window
// made smaller, larger or minimised meanwhile stops it.
void keepHeadlessExtent(const Application& app) {
    const VkExtent2D now = currentSwapchainExtent(app.vulkan, windowFramebufferSize(app.window));
    if (!sameExtent(now, app.presentation.extent)) {
        FATAL_ERROR("The window's drawable area became " + std::to_string(now.width) + " x " +
                    std::to_string(now.height) + " during the headless run, which draws every frame at " +
                    std::to_string(app.presentation.extent.width) + " x " +
                    std::to_string(app.presentation.extent.height) + ": the run stops");
    }
}

} // namespace

bool recreateSwapchainResources(Application& app) {
    if (app.options.runHeadless) {
        keepHeadlessExtent(app);
    } else if (!waitUntilDrawable(app)) {
        return false;
    }
    // The first poll reports the size the window was made with: an event that changes nothing keeps all.
    if (!app.presentation.swapchainStale &&
        sameExtent(currentSwapchainExtent(app.vulkan, windowFramebufferSize(app.window)),
                   app.presentation.extent)) {
        app.input.framebufferResized = false;
        return true;
    }
    releaseImageAcquiredAhead(app);
    const VkDevice device = app.vulkan.device;
    vkDeviceWaitIdle(device);
    // What views the old swapchain's images and the depth image goes before them.
    destroyCustomFramebuffers(device, app.presentation.renderPass);
    tarnReleaseSwapchainFramebuffers();
    destroyDepthAndDrawImages(app.vulkan, app.presentation);
    if (!buildDrawableSwapchain(app)) {
        return false;
    }
    createDepthImageAndDescription(app);
    tarnUpdateSwapchain(app.presentation.swapchainConfig);
    app.presentation.renderPass.framebuffers = createCustomFramebuffers(
        device, app.presentation.renderPass.renderPass, app.presentation.swapchainConfig);
    app.camera->projectionMatrix = sceneProjection(app.settings, app.presentation.extent);
    app.presentation.swapchainStale = false;
    app.input.framebufferResized = false;
    return true;
}

// The next image, or nothing when the swapchain is out of date (then nothing was signalled) or, with a
// timeout of 0, when no image is free yet. A suboptimal image is still drawn and presented; the swapchain is
// re-created after it.
std::optional<uint32_t> acquireImage(const VulkanContext& vulkan, PresentationState& presentation,
                                     uint64_t timeout) {
    uint32_t imageIndex = 0;
    const VkResult result =
        vkAcquireNextImageKHR(vulkan.device, vulkan.swapchain, timeout, presentation.imageAvailableSemaphore,
                              VK_NULL_HANDLE, &imageIndex);
    if (result == VK_ERROR_OUT_OF_DATE_KHR) {
        presentation.swapchainStale = true;
        return std::nullopt;
    }
    if (timeout == 0 && (result == VK_NOT_READY || result == VK_TIMEOUT)) {
        return std::nullopt;
    }
    if (result == VK_SUBOPTIMAL_KHR) {
        presentation.swapchainStale = true;
    } else if (result != VK_SUCCESS) {
        throw std::runtime_error("Failed to acquire swapchain image!");
    }
    return imageIndex;
}

// The image acquired for this frame before the last one was presented, else one acquired now.
std::optional<uint32_t> takeFrameImage(Application& app) {
    const std::optional<uint32_t> ahead = app.presentation.imageAcquiredAhead;
    app.presentation.imageAcquiredAhead.reset();
    return ahead ? ahead : acquireImage(app.vulkan, app.presentation);
}

// After a present, the X server of a software device goes on copying the frame to the screen for some
// 15 ms, and every question put to it meanwhile waits; acquiring asks one. So the next frame's image is
// acquired before this frame is presented, without waiting: when none is free yet (a GPU's presentation may
// hold the others) the next frame acquires as before. Not when the swapchain is to be re-created or no frame
// follows.
void acquireAhead(Application& app) {
    if (!app.options.runHeadless && !app.presentation.swapchainStale && !app.input.framebufferResized) {
        app.presentation.imageAcquiredAhead = acquireImage(app.vulkan, app.presentation, 0);
    }
}

void submitFrameCommands(const Application& app, VkCommandBuffer commandBuffer) {
    const VkResult submitted = submitAfterAcquire(app, commandBuffer);
    if (submitted == VK_ERROR_DEVICE_LOST) {
        giveUpOnTheDevice(app, submitted);
    }
}

void submitOutsideFrame(const Application& app, VkCommandBuffer commandBuffer) {
    const VkResult submitted = submitSignallingFrameFence(app.vulkan, app.presentation, commandBuffer, false);
    if (submitted != VK_SUCCESS) {
        giveUpOnTheDevice(app, submitted);
    }
}

void waitForFrame(const Application& app) {
    // A shader that never ends must not hang the program in a wait without a bound.
    const auto timeout = static_cast<uint64_t>(app.settings.frameTimeoutSeconds * 1e9);
    const VkResult waited =
        vkWaitForFences(app.vulkan.device, 1, &app.presentation.frameFence, VK_TRUE, timeout);
    if (waited != VK_SUCCESS) {
        giveUpOnTheDevice(app, waited);
    }
}

void presentFrame(const VulkanContext& vulkan, PresentationState& presentation, uint32_t imageIndex) {
    VkPresentInfoKHR presentInfo{};
    presentInfo.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &vulkan.swapchain;
    presentInfo.pImageIndices = &imageIndex;
    const VkResult result = vkQueuePresentKHR(vulkan.queue, &presentInfo);
    if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR) {
        presentation.swapchainStale = true;
    } else if (result != VK_SUCCESS) {
        throw std::runtime_error("Failed to present swapchain image!");
    }
}

std::string describeFrameContents(const SceneResources& scene) {
    size_t triangles = 0;
    for (const SceneObject& object : scene.objects) {
        triangles += object.geometry.numberOfIndices / 3;
    }
    return std::to_string(triangles) + " triangles of " + std::to_string(sceneObjectCount) + " models and " +
           std::to_string(particleCount) +
           " particles, drawn by 3 graphics pipelines after one compute dispatch";
}

namespace {

// A reload that went in use just before the frame that ran away is named as well: the writer saved those
// files seconds ago.
std::string reloadSuspect(const Application& app) {
    const std::string text = recentReloadText(app.tooling.reload, app.settings.frameTimeoutSeconds + 10.0);
    return text.empty() ? "" : "\n         " + text;
}

} // namespace

[[noreturn]] void giveUpOnTheDevice(const Application& app, VkResult result) {
    std::ostringstream cause;
    if (result == VK_TIMEOUT) {
        cause << "did not finish within " << app.settings.frameTimeoutSeconds
              << " s (the renderer setting frame_timeout)";
    } else {
        cause << "lost the device (" << vulkanResultName(result) << ")";
    }
    const std::string message = "A frame " + cause.str() + ". It held " + describeFrameContents(app.scene) +
                                "; a shader may run without end, or the models ask more than the device "
                                "draws in that time. The pipelines in use and the shader files they were "
                                "last built from:\n" +
                                describeScenePipelines() + reloadSuspect(app);
    LOG_ERROR(message);
    throw DeviceUnresponsive(message);
}

OffscreenSceneTarget createOffscreenSceneTarget(const VulkanContext& vulkan,
                                                const PresentationState& presentation, VkExtent2D extent) {
    const VkDevice device = vulkan.device;
    OffscreenSceneTarget target;
    const TarnSwapchainFramebufferComposition& scene = presentation.swapchainConfig.swapchainImages.front();
    TarnSwapchainImageDetails color = scene.colorAttachmentImageDetails;
    target.colorImage = tarnCreateDeviceLocalImageWithBackingMemory(
        vulkan.physicalDevice, device, extent.width, extent.height, color.imageFormat,
        // The pass may leave it ready to be read, as it does the images drawn for an unencoding screen.
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (color.imageUsage & VK_IMAGE_USAGE_SAMPLED_BIT));
    color.imageHandle = target.colorImage;
    target.colorView = createAttachmentView(device, color);
    std::vector<VkImageView> attachments = {target.colorView};
    TarnSwapchainImageDetails depth = scene.depthAttachmentImageDetails;
    if (depth.imageHandle != VK_NULL_HANDLE) {
        target.depthImage = tarnCreateDeviceLocalImageWithBackingMemory(
            vulkan.physicalDevice, device, extent.width, extent.height, depth.imageFormat, depth.imageUsage);
        depth.imageHandle = target.depthImage;
        target.depthView = createAttachmentView(device, depth);
        attachments.push_back(target.depthView);
    }
    VkFramebufferCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    createInfo.renderPass = presentation.renderPass.renderPass;
    createInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
    createInfo.pAttachments = attachments.data();
    createInfo.width = extent.width;
    createInfo.height = extent.height;
    createInfo.layers = 1;
    CHECK_VULKAN_RESULT(vkCreateFramebuffer(device, &createInfo, nullptr, &target.framebuffer));
    return target;
}

void destroyOffscreenSceneTarget(VkDevice device, OffscreenSceneTarget& target) {
    vkDestroyFramebuffer(device, target.framebuffer, nullptr);
    vkDestroyImageView(device, target.colorView, nullptr);
    if (target.colorImage != VK_NULL_HANDLE) {
        tarnDestroyImageAndItsBackingMemory(target.colorImage);
    }
    vkDestroyImageView(device, target.depthView, nullptr);
    if (target.depthImage != VK_NULL_HANDLE) {
        tarnDestroyImageAndItsBackingMemory(target.depthImage);
    }
    target = OffscreenSceneTarget{};
}

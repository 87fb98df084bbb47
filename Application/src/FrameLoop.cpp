#include "FrameLoop.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <stdexcept>

#include <GLFW/glfw3.h>

#include "Diagnostics.h"
#include "Input.h"
#include "Overlay.h"
#include "ScreenEncoding.h"
#include "Lifecycle.h"
#include "Tarn.h"
#include "WindowPicture.h"

namespace {

// The next image, or nothing when the swapchain is out of date (then nothing was signalled) or, with a
// timeout of 0, when no image is free yet. A suboptimal image is still drawn and presented; the swapchain is
// re-created after it.
std::optional<uint32_t> acquireImage(Application& app, uint64_t timeout = UINT64_MAX) {
    uint32_t imageIndex = 0;
    const VkResult result = vkAcquireNextImageKHR(app.vulkan.device, app.vulkan.swapchain, timeout,
                                                  app.imageAvailableSemaphore, VK_NULL_HANDLE, &imageIndex);
    if (result == VK_ERROR_OUT_OF_DATE_KHR) {
        app.swapchainStale = true;
        return std::nullopt;
    }
    if (timeout == 0 && (result == VK_NOT_READY || result == VK_TIMEOUT)) {
        return std::nullopt;
    }
    if (result == VK_SUBOPTIMAL_KHR) {
        app.swapchainStale = true;
    } else if (result != VK_SUCCESS) {
        throw std::runtime_error("Failed to acquire swapchain image!");
    }
    return imageIndex;
}

// The image acquired for this frame before the last one was presented, else one acquired now.
std::optional<uint32_t> takeFrameImage(Application& app) {
    const std::optional<uint32_t> ahead = app.imageAcquiredAhead;
    app.imageAcquiredAhead.reset();
    return ahead ? ahead : acquireImage(app);
}

// After a present, the X server of a software device goes on copying the frame to the screen for some
// 15 ms, and every question put to it meanwhile waits; acquiring asks one. So the next frame's image is
// acquired before this frame is presented, without waiting: when none is free yet (a GPU's presentation may
// hold the others) the next frame acquires as before. Not when the swapchain is to be re-created or no frame
// follows.
void acquireAhead(Application& app) {
    if (!app.options.runHeadless && !app.swapchainStale && !framebufferResized) {
        app.imageAcquiredAhead = acquireImage(app, 0);
    }
}

void submit(const Application& app, VkCommandBuffer commandBuffer) {
    const VkResult submitted = submitAfterAcquire(app, commandBuffer);
    if (submitted == VK_ERROR_DEVICE_LOST) {
        giveUpOnTheDevice(app, submitted);
    }
}

void waitForFrame(const Application& app) {
    // A shader that never ends must not hang the program in a wait without a bound.
    const auto timeout = static_cast<uint64_t>(app.settings.frameTimeoutSeconds * 1e9);
    const VkResult waited = vkWaitForFences(app.vulkan.device, 1, &app.frameFence, VK_TRUE, timeout);
    if (waited != VK_SUCCESS) {
        giveUpOnTheDevice(app, waited);
    }
}

void present(Application& app, uint32_t imageIndex) {
    VkPresentInfoKHR presentInfo{};
    presentInfo.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &app.vulkan.swapchain;
    presentInfo.pImageIndices = &imageIndex;
    const VkResult result = vkQueuePresentKHR(app.vulkan.queue, &presentInfo);
    if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR) {
        app.swapchainStale = true;
    } else if (result != VK_SUCCESS) {
        throw std::runtime_error("Failed to present swapchain image!");
    }
}

// F12: the window's frame, read back now (the image's contents are defined only before its present), then
// encoded and written beside the frames.
void saveWindowFrame(Application& app, uint32_t imageIndex) {
    std::vector<uint8_t> rgb =
        readPresentableImage(app.vulkan.swapchainImages[imageIndex], app.extent.width, app.extent.height,
                             app.vulkan.swapchainFormat, app.vulkan.device, app.vulkan.physicalDevice,
                             app.vulkan.queue, app.vulkan.queueFamilyIndex);
    if (rgb.empty()) {
        LOG_ERROR("Unable to save the window's frame: it could not be read back");
        return;
    }
    savePictureBesideTheFrames(app.pictures, std::move(rgb), app.extent.width, app.extent.height);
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
    const std::string message = "A frame " + cause.str() +
                                "; a shader may run without end. The pipelines in use and the "
                                "shader files they were last built from:\n" +
                                describeScenePipelines();
    LOG_ERROR(message);
    throw DeviceUnresponsive(message);
}

VkPipeline scenePipelineFor(const Application& app, size_t object) {
    return sceneObjectPlacements[object].isWater
               ? app.pipelines.waterPipeline
               : app.texturedPipelineVariants[wireframeEnabled][cullModeIndex];
}

void recordScene(const Application& app, VkCommandBuffer commandBuffer, uint32_t imageIndex,
                 const PassMarker& afterPass) {
    const auto mark = [&](const char* pass) {
        if (afterPass) {
            afterPass(commandBuffer, pass);
        }
    };
    recordParticleSimulation(commandBuffer, app.pipelines.particleComputePipeline,
                             app.pipelines.particlePipelineLayout, app.particleDescriptorSet,
                             app.pipelines.particleWorkgroupCount);
    if (app.particleOrder.indexBuffer != VK_NULL_HANDLE) {
        recordParticleOrder(commandBuffer, app.particleOrder, app.extent);
    }
    mark("particle dispatch");
    beginSceneRenderPass(commandBuffer, app.renderPass, app.extent, imageIndex);
    for (size_t i = 0; i < sceneObjectCount; ++i) {
        drawGeometry(scenePipelineFor(app, i), app.objects[i].geometry, app.objects[i].descriptorSet, 1,
                     commandBuffer);
        mark(sceneObjectPlacements[i].objPath);
    }
    recordParticleDraw(commandBuffer, app.pipelines.particlePipeline, app.pipelines.particlePipelineLayout,
                       app.particleDescriptorSet, app.particleOrder.indexBuffer);
    mark("particle draw");
    recordOverlay(app, commandBuffer);
    vkCmdEndRenderPass(commandBuffer);
    if (encodesScreen(app.screenEncoding)) {
        recordScreenEncoding(commandBuffer, app.screenEncoding, imageIndex, app.extent);
    }
}

void updateFrameUniforms(Application& app) {
    ObjectUniforms& block = app.uniformBlock;
    writeFrameFields(block, *app.camera, lastFrameTime, showNormals, showTexcoords);
    for (size_t i = 0; i < sceneObjectCount; ++i) {
        const ObjectPlacement& placement = sceneObjectPlacements[i];
        writeObjectFields(block, placement.translation, placement.scale, placement.isWater);
        tarnCopyDataIntoHostCoherentBuffer(app.objects[i].uniformBuffer, &block, sizeof block);
    }
    writeObjectFields(block, glm::vec3(0.0f, -0.0f, 0.0f), 1.0f, false);
    block.viewProjection = app.camera->getViewProjectionMatrix();
    tarnCopyDataIntoHostCoherentBuffer(app.particleUniformBuffer, &block, sizeof block);
}

std::optional<uint32_t> submitFrame(Application& app,
                                    const std::function<void(VkCommandBuffer, uint32_t)>& record,
                                    const std::function<void(uint32_t)>& beforePresent) {
    std::optional<uint32_t> acquired = takeFrameImage(app);
    while (!acquired) {
        // A surface that stays out of date must not keep the loop from seeing a close request.
        glfwPollEvents();
        if (glfwWindowShouldClose(app.window) || !recreateSwapchainResources(app)) {
            return std::nullopt;
        }
        updateFrameUniforms(app); // the camera's aspect ratio follows the new extent
        acquired = acquireImage(app);
    }
    const uint32_t imageIndex = *acquired;
    VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                             app.commandPool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(app.vulkan.device, &allocateInfo, &commandBuffer);
    VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                       VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    vkBeginCommandBuffer(commandBuffer, &beginInfo);
    record(commandBuffer, imageIndex);
    vkEndCommandBuffer(commandBuffer);
    submit(app, commandBuffer);
    // The window check asks the X server too, so it is asked while the device draws.
    const bool shown = windowShown(app.window);
    waitForFrame(app);
    vkFreeCommandBuffers(app.vulkan.device, app.commandPool, 1, &commandBuffer);
    // A minimised or unmapped window keeps its size on some systems: a frame drawn while it was hidden is
    // presented once it is shown again, and no frame is drawn meanwhile.
    if (!shown && !waitUntilDrawable(app)) {
        return std::nullopt;
    }
    if (beforePresent) {
        beforePresent(imageIndex);
    }
    acquireAhead(app);
    present(app, imageIndex);
    return imageIndex;
}

std::optional<uint32_t> renderFrame(Application& app, const std::function<void(uint32_t)>& beforePresent) {
    glfwPollEvents();
    updateReload(app);
    // The previous frame ended with a fence wait, so builds replaced by a reload are no longer in use.
    tarnDestroyRetiredPipelines();
    if ((app.swapchainStale || framebufferResized) && !recreateSwapchainResources(app)) {
        return std::nullopt;
    }
    updateSceneCamera(*app.camera);
    updateFrameUniforms(app);
    prepareOverlayFrame(app);
    if (!overlayTimesPasses(app)) {
        return submitFrame(
            app,
            [&](VkCommandBuffer commandBuffer, uint32_t imageIndex) {
                recordScene(app, commandBuffer, imageIndex, nullptr);
            },
            beforePresent);
    }
    // The overlay shows the GPU time of each pass of this frame, measured as the benchmark measures it.
    std::vector<std::string> passes;
    const std::optional<uint32_t> imageIndex = submitFrame(
        app,
        [&](VkCommandBuffer commandBuffer, uint32_t imageIndex) {
            resetOverlayTimestamps(app, commandBuffer);
            writeOverlayTimestamp(app, commandBuffer, 0);
            recordScene(app, commandBuffer, imageIndex, [&](VkCommandBuffer buffer, const char* pass) {
                passes.emplace_back(pass);
                writeOverlayTimestamp(app, buffer, static_cast<uint32_t>(passes.size()));
            });
        },
        beforePresent);
    if (imageIndex) {
        readOverlayTimestamps(app, passes);
    }
    return imageIndex;
}

void runFrameLoop(Application& app) {
    // Soak and benchmark runs stop after a fixed number of frames, as if the window had been closed.
    const char* frameLimitText = std::getenv("MOSSGLEN_FRAME_LIMIT");
    const long frameLimit = frameLimitText ? std::strtol(frameLimitText, nullptr, 10) : 0;
    for (long frame = 1;; ++frame) {
        // A picture is read before the image goes to the presentation engine: after that its contents are
        // undefined (a software device happens to keep them, a GPU need not).
        const std::optional<uint32_t> imageIndex = renderFrame(app, [&](uint32_t presented) {
            if (app.options.runHeadless) {
                saveScreenshot(app.options.hasFilename ? app.options.filename : "screenshot",
                               app.vulkan.swapchainImages[presented], app.extent.width, app.extent.height,
                               app.vulkan.swapchainFormat, app.vulkan.device, app.vulkan.physicalDevice,
                               app.vulkan.queue, app.vulkan.queueFamilyIndex);
            } else if (screenshotRequested) {
                screenshotRequested = false;
                saveWindowFrame(app, presented);
            }
        });
        if (app.options.runHeadless && imageIndex) {
            return;
        }
        if (frameLimit > 0 && frame >= frameLimit) {
            glfwSetWindowShouldClose(app.window, GLFW_TRUE);
        }
        if (glfwWindowShouldClose(app.window)) {
            return;
        }
    }
}

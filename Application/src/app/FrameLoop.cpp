#include "FrameLoop.h"

#include <chrono>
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
#include "Interruption.h"
#include "Overlay.h"
#include "Presentation.h"
#include "ScreenEncoding.h"
#include "Application.h"
#include "OneTimeCommands.h"
#include "Tarn.h"
#include "WindowPicture.h"

namespace {

// F12: the window's frame, read back now (the image's contents are defined only before its present), then
// encoded and written beside the frames.
void saveWindowFrame(const VulkanContext& vulkan, const PresentationState& presentation, Tooling& tooling,
                     uint32_t imageIndex) {
    std::vector<uint8_t> rgb = readPresentableImage(
        vulkan.swapchainImages[imageIndex], presentation.extent.width, presentation.extent.height,
        vulkan.swapchainFormat, vulkan.device, vulkan.physicalDevice, vulkan.queue, vulkan.queueFamilyIndex);
    if (rgb.empty()) {
        LOG_ERROR("Unable to save the window's frame: it could not be read back");
        return;
    }
    savePictureBesideTheFrames(tooling.pictures, std::move(rgb), presentation.extent.width,
                               presentation.extent.height);
}

// Defined with the chosen moments below.
bool stepSceneUpTo(Application& app, double seconds);

// Why the run is to stop now (a signal, or Escape or a close request); "" while it goes on.
std::string stopRequestOf(GLFWwindow* window) {
    if (const char* signal = interruptionRequested()) {
        return signal;
    }
    return glfwWindowShouldClose(window) ? "Escape or a close request" : "";
}

} // namespace

VkPipeline scenePipelineFor(const SceneResources& scene, size_t object) {
    return sceneObjectPlacements[object].isWater
               ? scene.pipelines.waterPipeline
               : scene.texturedPipelineVariants[wireframeEnabled][cullModeIndex];
}

SceneDraw sceneDrawOf(const Application& app, uint32_t imageIndex) {
    const SceneResources& scene = app.scene;
    SceneDraw draw;
    for (size_t i = 0; i < sceneObjectCount; ++i) {
        draw.objects[i] = scenePipelineFor(scene, i);
    }
    draw.particleDraw = scene.pipelines.particlePipeline;
    draw.particleSimulation = scene.pipelines.particleComputePipeline;
    draw.objectLayout = scene.pipelines.objectPipelineLayout;
    draw.particleLayout = scene.pipelines.particlePipelineLayout;
    draw.workgroupCount = scene.pipelines.particleWorkgroupCount;
    draw.particleSet = scene.particleDescriptorSet;
    draw.orderParticles = scene.particleOrder.indexBuffer != VK_NULL_HANDLE;
    draw.target = app.presentation.renderPass;
    draw.framebufferIndex = imageIndex;
    draw.extent = app.presentation.extent;
    draw.viewport = wholeViewport(draw.extent);
    return draw;
}

VkViewport wholeViewport(VkExtent2D extent) {
    return {0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height), 0.0f, 1.0f};
}

void recordSceneDraw(const SceneResources& scene, const SceneDraw& draw, VkCommandBuffer commandBuffer,
                     const PassMarker& afterPass) {
    const auto mark = [&](const char* pass) {
        if (afterPass) {
            afterPass(commandBuffer, pass);
        }
    };
    // A pipeline left null is left out (a trial of some pipelines alone).
    if (draw.particleSimulation != VK_NULL_HANDLE) {
        recordParticleSimulation(commandBuffer, draw.particleSimulation, draw.particleLayout,
                                 draw.particleSet, draw.workgroupCount);
    }
    if (draw.orderParticles) {
        recordParticleOrder(commandBuffer, scene.particleOrder, draw.extent);
    }
    mark("particle dispatch");
    const VkFramebuffer framebuffer = draw.target.framebuffers[draw.framebufferIndex];
    beginSceneRenderPass(commandBuffer, draw.parts != nullptr ? draw.parts->first : draw.target.renderPass,
                         framebuffer, draw.extent);
    if (draw.atPassStart) {
        draw.atPassStart(commandBuffer);
    }
    // In parts, a pass's mark ends its render pass, and the next pass begins another.
    const auto passDrawn = [&](const char* pass, bool lastPass = false) {
        if (draw.parts != nullptr) {
            vkCmdEndRenderPass(commandBuffer);
            mark(pass);
            recordScenePartHandOver(commandBuffer);
            beginSceneRenderPass(commandBuffer, lastPass ? draw.parts->last : draw.parts->next, framebuffer,
                                 draw.extent);
        } else {
            mark(pass);
        }
    };
    for (size_t i = 0; i < sceneObjectCount; ++i) {
        if (draw.objects[i] == VK_NULL_HANDLE) {
            continue;
        }
        drawGeometryWith(draw.objects[i], draw.objectLayout, draw.viewport, VkRect2D{{0, 0}, draw.extent},
                         draw.standInGeometry != nullptr ? *draw.standInGeometry : scene.objects[i].geometry,
                         scene.objects[i].descriptorSet, 1, commandBuffer);
        passDrawn(sceneObjectPlacements[i].objPath);
    }
    if (draw.particleDraw != VK_NULL_HANDLE) {
        recordParticleDraw(commandBuffer, draw.particleDraw, draw.particleLayout, draw.particleSet,
                           draw.orderParticles ? scene.particleOrder.indexBuffer : VK_NULL_HANDLE,
                           draw.particlesDrawn);
    }
    passDrawn("particle draw", true); // what follows (the overlay) ends the frame's last render pass
}

namespace {

// What ends every frame's commands after the scene's draws: the overlay in the last render pass, the end of
// that pass, and the screen's encoding where the screen has one.
void recordFrameEnd(const Application& app, VkCommandBuffer commandBuffer, uint32_t imageIndex) {
    recordOverlay(app.tooling, commandBuffer);
    vkCmdEndRenderPass(commandBuffer);
    if (encodesScreen(app.presentation.screenEncoding)) {
        recordScreenEncoding(commandBuffer, app.presentation.screenEncoding, imageIndex,
                             app.presentation.extent);
    }
}

} // namespace

void recordScene(const Application& app, VkCommandBuffer commandBuffer, uint32_t imageIndex,
                 const PassMarker& afterPass) {
    SceneDraw draw = sceneDrawOf(app, imageIndex);
    // The overlay shows each pass's time: each pass is drawn on its own, so that its time is its own.
    if (afterPass && app.input.overlayVisible && app.presentation.renderPassParts.first != VK_NULL_HANDLE) {
        draw.parts = &app.presentation.renderPassParts;
    }
    recordSceneDraw(app.scene, draw, commandBuffer, afterPass);
    recordFrameEnd(app, commandBuffer, imageIndex);
}

void updateFrameUniforms(Application& app) {
    ObjectUniforms& block = app.scene.uniformBlock;
    writeFrameFields(block, *app.camera, lastFrameTime, showNormals, showTexcoords);
    for (size_t i = 0; i < sceneObjectCount; ++i) {
        const ObjectPlacement& placement = sceneObjectPlacements[i];
        writeObjectFields(block, placement.translation, placement.scale, placement.isWater);
        tarnCopyDataIntoHostCoherentBuffer(app.scene.objects[i].uniformBuffer, &block, sizeof block);
    }
    writeObjectFields(block, glm::vec3(0.0f, -0.0f, 0.0f), 1.0f, false);
    block.viewProjection = app.camera->getViewProjectionMatrix();
    tarnCopyDataIntoHostCoherentBuffer(app.scene.particleUniformBuffer, &block, sizeof block);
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
        acquired = acquireImage(app.vulkan, app.presentation);
    }
    const uint32_t imageIndex = *acquired;
    const VkCommandBuffer commandBuffer = beginOneTimeCommands(app.vulkan.device, app.scene.commandPool);
    record(commandBuffer, imageIndex);
    REQUIRE_VULKAN_SUCCESS(vkEndCommandBuffer(commandBuffer), "end the frame's commands");
    const auto submitted = std::chrono::steady_clock::now();
    submitFrameCommands(app, commandBuffer);
    // The window check asks the X server too, so it is asked while the device draws.
    const bool shown = windowShown(app.window);
    waitForFrame(app);
    app.presentation.lastFrameSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - submitted).count();
    vkFreeCommandBuffers(app.vulkan.device, app.scene.commandPool, 1, &commandBuffer);
    // A minimised or unmapped window keeps its size on some systems: a frame drawn while it was hidden is
    // presented once it is shown again, and no frame is drawn meanwhile. A headless run draws on: its frames
    // are read back before they are presented.
    if (!shown && !app.options.runHeadless && !waitUntilDrawable(app)) {
        return std::nullopt;
    }
    if (beforePresent) {
        beforePresent(imageIndex);
    }
    acquireAhead(app);
    presentFrame(app.vulkan, app.presentation, imageIndex);
    return imageIndex;
}

std::optional<uint32_t> renderFrame(Application& app, const std::function<void(uint32_t)>& beforePresent) {
    glfwPollEvents();
    // A close request or a signal that came during the last frame ends the run before another is drawn.
    const bool stopAsked = !stopRequestOf(app.window).empty();
    if (stopAsked) {
        return std::nullopt;
    }
    updateReload(app);
    // The previous frame ended with a fence wait, so builds replaced by a reload are no longer in use.
    tarnDestroyRetiredPipelines();
    if ((app.presentation.swapchainStale || app.input.framebufferResized) &&
        !recreateSwapchainResources(app)) {
        return std::nullopt;
    }
    if (app.options.hasTime) {
        const double moment = chosenMomentOfNextFrame(app);
        if (!stepSceneUpTo(app, moment)) {
            return std::nullopt;
        }
        updateSceneCameraAt(*app.camera, app.input, static_cast<float>(moment));
        ++app.framesDrawnAtChosenMoments;
    } else {
        updateSceneCamera(*app.camera, app.input);
    }
    updateFrameUniforms(app);
    prepareOverlayFrame(app);
    if (!overlayTimesPasses(app.tooling.overlay)) {
        const std::optional<uint32_t> presented = submitFrame(
            app,
            [&](VkCommandBuffer commandBuffer, uint32_t imageIndex) {
                recordScene(app, commandBuffer, imageIndex, nullptr);
            },
            beforePresent);
        if (presented) {
            watchFrameCost(app, app.presentation.lastFrameSeconds);
        }
        return presented;
    }
    // The overlay shows the GPU time of each pass of this frame, measured as the benchmark measures it.
    std::vector<std::string> passes;
    const std::optional<uint32_t> presented = submitFrame(
        app,
        [&](VkCommandBuffer commandBuffer, uint32_t imageIndex) {
            resetOverlayTimestamps(app.tooling.overlay, commandBuffer);
            writeOverlayTimestamp(app.tooling.overlay, commandBuffer, 0);
            recordScene(app, commandBuffer, imageIndex, [&](VkCommandBuffer buffer, const char* pass) {
                passes.emplace_back(pass);
                writeOverlayTimestamp(app.tooling.overlay, buffer, static_cast<uint32_t>(passes.size()));
            });
        },
        beforePresent);
    if (presented) {
        readOverlayTimestamps(app.vulkan, app.tooling, passes);
        watchFrameCost(app, app.presentation.lastFrameSeconds);
    }
    return presented;
}

double chosenMomentOfNextFrame(const Application& app) {
    return app.options.timeSeconds +
           static_cast<double>(app.framesDrawnAtChosenMoments) / app.options.framesPerSecond;
}

void moveSceneToChosenMoment(Application& app) {
    if (app.options.hasTime) {
        // The path starts from the camera settings' angles; where the pointer happens to be plays no part.
        startFlyThrough(*app.camera);
    }
}

namespace {

// A step's moment lies on the grid of sceneStepsPerSecond; a frame's moment (--time + i / --fps) may fall on
// it up to rounding.
constexpr double sameMoment = 1e-6;

double momentOfStep(uint64_t step) {
    return static_cast<double>(step) / sceneStepsPerSecond;
}

// One step of the scene at `seconds` outside any frame: the fly-through moves, and the particle simulation
// runs once with the uniforms of that moment. Each step reads its own time from the uniforms, so the steps
// are submitted one at a time.
void stepSceneOnce(Application& app, double seconds) {
    updateSceneCameraAt(*app.camera, app.input, static_cast<float>(seconds));
    updateFrameUniforms(app);
    const VkCommandBuffer commandBuffer = beginOneTimeCommands(app.vulkan.device, app.scene.commandPool);
    recordParticleSimulation(commandBuffer, app.scene.pipelines.particleComputePipeline,
                             app.scene.pipelines.particlePipelineLayout, app.scene.particleDescriptorSet,
                             app.scene.pipelines.particleWorkgroupCount);
    REQUIRE_VULKAN_SUCCESS(vkEndCommandBuffer(commandBuffer), "end the commands that step the scene");
    submitOutsideFrame(app, commandBuffer);
    waitForFrame(app);
    vkFreeCommandBuffers(app.vulkan.device, app.scene.commandPool, 1, &commandBuffer);
}

std::string secondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

// The window shows how far the steps are: the scene's pass with nothing drawn, and the overlay's progress.
void showSteppingProgress(Application& app, const std::string& text) {
    if (!app.tooling.overlay.created) {
        return;
    }
    app.tooling.overlay.progress = text;
    prepareOverlayFrame(app);
    submitFrame(app, [&](VkCommandBuffer commandBuffer, uint32_t imageIndex) {
        SceneDraw draw = sceneDrawOf(app, imageIndex);
        draw.objects.fill(VK_NULL_HANDLE);
        draw.particleDraw = VK_NULL_HANDLE;
        draw.particleSimulation = VK_NULL_HANDLE;
        draw.orderParticles = false;
        recordSceneDraw(app.scene, draw, commandBuffer, nullptr);
        recordFrameEnd(app, commandBuffer, imageIndex);
    });
    app.tooling.overlay.progress.clear();
}

// Every step of the grid before `seconds` that no frame or step has taken yet. A frame at a moment is then
// the same picture whether it is the first of a run or the n-th of a sequence, whatever the shaders
// integrate. A far moment takes a while (each second of animation is sceneStepsPerSecond steps): the way
// there is shown, on the console and in a window, and a stop request is heard between steps. False when
// one came.
bool stepSceneUpTo(Application& app, double seconds) {
    using Clock = std::chrono::steady_clock;
    const uint64_t firstStep = app.nextSceneStep;
    const auto start = Clock::now();
    auto nextPoll = start + std::chrono::milliseconds(20);
    auto nextShown = start + std::chrono::milliseconds(500);
    auto nextLogged = start + std::chrono::seconds(1);
    for (; momentOfStep(app.nextSceneStep) < seconds - sameMoment; ++app.nextSceneStep) {
        stepSceneOnce(app, momentOfStep(app.nextSceneStep));
        const auto now = Clock::now();
        if (now < nextPoll) {
            continue;
        }
        nextPoll = now + std::chrono::milliseconds(20);
        glfwPollEvents();
        if (!stopRequestOf(app.window).empty()) {
            return false;
        }
        if (now < nextShown) {
            continue;
        }
        const uint64_t steps = static_cast<uint64_t>(seconds * sceneStepsPerSecond) + 1 - firstStep;
        const uint64_t done = app.nextSceneStep + 1 - firstStep;
        const std::string text =
            "Stepping the animation to " + secondsText(seconds) +
            " s: " + std::to_string(std::min<uint64_t>(99, done * 100 / std::max<uint64_t>(steps, 1))) + " %";
        if (now >= nextLogged) {
            LOG_INFO(text);
            nextLogged = now + std::chrono::seconds(2);
        }
        showSteppingProgress(app, text);
        nextShown = Clock::now() + std::chrono::milliseconds(250);
    }
    // A frame on the grid is that step.
    while (momentOfStep(app.nextSceneStep) <= seconds + sameMoment) {
        ++app.nextSceneStep;
    }
    return true;
}

// --frames: each frame is read back before its present and written on a thread of its own while the next
// one renders. The first frame that cannot be written stops the run, and so do Escape, a close request and
// the signals, between frames: every frame written by then is whole, and no partial file is left.
void writeFrameSequence(Application& app) {
    const std::string name = app.options.hasFilename ? app.options.filename : "screenshot";
    const uint32_t frames = app.options.frames;
    const VkExtent2D size = app.presentation.extent;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        std::string unreadable;
        const std::optional<uint32_t> imageIndex = renderFrame(app, [&](uint32_t presented) {
            std::vector<uint8_t> rgb = readPresentableImage(
                app.vulkan.swapchainImages[presented], app.presentation.extent.width,
                app.presentation.extent.height, app.vulkan.swapchainFormat, app.vulkan.device,
                app.vulkan.physicalDevice, app.vulkan.queue, app.vulkan.queueFamilyIndex);
            if (rgb.empty()) {
                unreadable = "the frame could not be read back";
                return;
            }
            savePictureOfSequence(app.tooling.pictures, sequenceFrameName(name, frame, frames),
                                  std::move(rgb), size.width, size.height, app.options.replaceFrames);
        });
        std::string failure = sequenceFailureOf(app.tooling.pictures);
        if (failure.empty() && !unreadable.empty()) {
            failure = "[" + sequenceFrameName(name, frame, frames) + "]: " + unreadable;
        }
        if (!failure.empty() || !imageIndex) {
            finishPictures(app.tooling.pictures);
            if (failure.empty()) {
                const std::string request = stopRequestOf(app.window);
                failure = (request.empty() ? std::string("the window was closed") : "stopped by " + request) +
                          " after " + std::to_string(frame) + " of " + std::to_string(frames) + " frames" +
                          (frame == 0 ? std::string()
                                      : ", " + sequenceFrameName(name, 0, frames) + " to " +
                                            sequenceFrameName(name, frame - 1, frames) + " written whole");
            }
            throw std::runtime_error("Unable to write the frame sequence: " + failure);
        }
    }
    finishPictures(app.tooling.pictures);
    const std::string failure = sequenceFailureOf(app.tooling.pictures);
    if (!failure.empty()) {
        throw std::runtime_error("Unable to write the frame sequence: " + failure);
    }
    LOG_INFO("Wrote " + std::to_string(frames) + " frames from " + sequenceFrameName(name, 0, frames) +
             " on");
}

// --run_headless: one frame, saved as the screenshot before its present.
void writeHeadlessFrame(Application& app) {
    const std::optional<uint32_t> imageIndex = renderFrame(app, [&](uint32_t presented) {
        saveScreenshot(app.options.hasFilename ? app.options.filename : "screenshot",
                       app.vulkan.swapchainImages[presented], app.presentation.extent.width,
                       app.presentation.extent.height, app.vulkan.swapchainFormat, app.vulkan.device,
                       app.vulkan.physicalDevice, app.vulkan.queue, app.vulkan.queueFamilyIndex);
    });
    if (!imageIndex) {
        const std::string request = stopRequestOf(app.window);
        throw std::runtime_error(
            "The headless frame was not written: " +
            (request.empty() ? std::string("the window was closed") : "stopped by " + request));
    }
}

} // namespace

void runFrameLoop(Application& app) {
    if (app.options.frames > 0) {
        writeFrameSequence(app);
        return;
    }
    if (app.options.runHeadless) {
        writeHeadlessFrame(app);
        return;
    }
    // Soak and benchmark runs stop after a fixed number of frames, as if the window had been closed.
    const char* frameLimitText = std::getenv("MOSSGLEN_FRAME_LIMIT");
    const long frameLimit = frameLimitText ? std::strtol(frameLimitText, nullptr, 10) : 0;
    for (long frame = 1;; ++frame) {
        // A picture is read before the image goes to the presentation engine: after that its contents are
        // undefined (a software device happens to keep them, a GPU need not).
        renderFrame(app, [&](uint32_t presented) {
            if (app.input.screenshotRequested) {
                app.input.screenshotRequested = false;
                saveWindowFrame(app.vulkan, app.presentation, app.tooling, presented);
            }
        });
        if (frameLimit > 0 && frame >= frameLimit) {
            glfwSetWindowShouldClose(app.window, GLFW_TRUE);
        }
        if (const char* signal = interruptionRequested()) {
            LOG_INFO(std::string("Closing on ") + signal);
            return;
        }
        if (glfwWindowShouldClose(app.window)) {
            return;
        }
    }
}

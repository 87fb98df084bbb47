#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include <vulkan/vulkan.h>

struct Application;

// A frame did not finish within the renderer's frame timeout, or the device was lost. Its ERROR line is
// already written. The device may still be busy with it, so nothing may wait for the device any more: the
// program ends at once.
struct DeviceUnresponsive : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the ERROR line for a frame that timed out or a lost device, naming the pipelines in use and their
// shader files, and throws DeviceUnresponsive.
[[noreturn]] void giveUpOnTheDevice(const Application& app, VkResult result);

// Renders frames until the window is asked to close, or one frame and its screenshot in a headless run.
void runFrameLoop(Application& app);

// Takes the image acquired ahead by the last frame or acquires one (re-creating an out-of-date swapchain
// first), records with `record` into a one-time command buffer, submits it waiting on the acquire, checks
// while it runs whether the window is shown, waits for its fence (at most the frame timeout, else
// DeviceUnresponsive naming the pipelines in use and their shader files), frees the buffer, waits for a
// hidden window to be shown, acquires the next frame's image if one is free and presents. Returns the image
// index, or nothing when the window was closed while minimised or hidden.
// `beforePresent`, when given, runs after the wait with the image index, before the present: the only time
// the image's contents are defined for reading back.
std::optional<uint32_t> submitFrame(Application& app,
                                    const std::function<void(VkCommandBuffer, uint32_t)>& record,
                                    const std::function<void(uint32_t)>& beforePresent = nullptr);

// One iteration: events, a swapchain re-creation when one is due, camera, uniforms, acquire, record,
// submit, wait, present. Returns the image index, or nothing when no frame was drawn.
std::optional<uint32_t> renderFrame(Application& app,
                                    const std::function<void(uint32_t)>& beforePresent = nullptr);

// Called after each pass of the scene's commands is recorded, with its name (the benchmark writes GPU
// timestamps there).
using PassMarker = std::function<void(VkCommandBuffer, const char* pass)>;
// The pipeline that draws scene object `object`: the water's, or for the textured objects the framework
// variant that F1 (wireframe) and F2 (culling) select.
VkPipeline scenePipelineFor(const Application& app, size_t object);
// Records one scene frame: the particle dispatch, then the render pass with the six textured objects, the
// water and the particles.
void recordScene(const Application& app, VkCommandBuffer commandBuffer, uint32_t imageIndex,
                 const PassMarker& afterPass);

// Rewrites the eight uniform blocks for this frame.
void updateFrameUniforms(Application& app);

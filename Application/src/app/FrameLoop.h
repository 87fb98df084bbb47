#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <vulkan/vulkan.h>

#include "Geometry.h"
#include "Particles.h"
#include "RenderPass.h"
#include "Scene.h"

struct Application;
struct SceneResources;

// Renders frames until the window is asked to close, or one frame and its screenshot in a headless run, or
// the --frames sequence.
void runFrameLoop(Application& app);

// How often the scene steps on its way to a chosen moment: the particle simulation and the fly-through move
// as in a run at this frame rate.
constexpr double sceneStepsPerSecond = 30.0;
// With --time: places the fly-through at its start. Before each frame at a chosen moment, the particle
// simulation and the fly-through then take every step of the grid up to that moment that they have not
// taken, so that the frame shows the scene as it stands then, whatever the shaders integrate, and frame i of
// a sequence is the single frame at its moment. Nothing without --time.
void moveSceneToChosenMoment(Application& app);
// The moment the next frame shows with --time.
double chosenMomentOfNextFrame(const Application& app);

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
VkPipeline scenePipelineFor(const SceneResources& scene, size_t object);
// What one scene frame is drawn with and into: the pipelines as bound (a registered handle binds its newest
// build), their layouts, the particles' set and workgroups, the pass, framebuffer and extent.
struct SceneDraw {
    std::array<VkPipeline, sceneObjectCount> objects{};
    VkPipeline particleDraw = VK_NULL_HANDLE;
    VkPipeline particleSimulation = VK_NULL_HANDLE;
    VkPipelineLayout objectLayout = VK_NULL_HANDLE;
    VkPipelineLayout particleLayout = VK_NULL_HANDLE;
    uint32_t workgroupCount = 0;
    VkDescriptorSet particleSet = VK_NULL_HANDLE;
    bool orderParticles = false; // sorted back to front first (the particles' order, on a CPU device)
    CustomRenderPass target;
    uint32_t framebufferIndex = 0;
    VkExtent2D extent{};   // of the pass's render area and scissor, from the framebuffer's corner
    VkViewport viewport{}; // where the whole view lies: beyond the render area for a part of it
    // What a warm-up draws instead of the scene, so that a device that compiles at the first draw compiles
    // at next to no cost: every object drawn with these buffers, and this many particles.
    const GeometryBuffers* standInGeometry = nullptr;
    uint32_t particlesDrawn = particleCount;
    // Recorded as the pass begins, before the draws (a trial's depth mask).
    std::function<void(VkCommandBuffer)> atPassStart;
    // When set, each object and the particles are drawn in a render pass of their own, these parts of the
    // scene pass, and each pass's mark falls between render passes, where it follows the pass's work.
    const ScenePassParts* parts = nullptr;
};
// The whole view drawn into a framebuffer of `extent`.
VkViewport wholeViewport(VkExtent2D extent);
// The window's frame into swapchain image `imageIndex`, with the builds in use.
SceneDraw sceneDrawOf(const Application& app, uint32_t imageIndex);
// The particle dispatch, then the render pass with the six textured objects, the water and the particles;
// the pass is left open.
void recordSceneDraw(const SceneResources& scene, const SceneDraw& draw, VkCommandBuffer commandBuffer,
                     const PassMarker& afterPass);
// Records one scene frame: recordSceneDraw of the window's frame, the overlay, the end of the pass and the
// screen encoding.
void recordScene(const Application& app, VkCommandBuffer commandBuffer, uint32_t imageIndex,
                 const PassMarker& afterPass);

// Rewrites the eight uniform blocks for this frame.
void updateFrameUniforms(Application& app);

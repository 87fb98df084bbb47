#pragma once
// A software device compiles a pipeline's shaders for the state of its first draw, at that draw, on its own
// thread. The warm-up draws each scene pipeline once, with the scene's render pass, descriptor sets and
// uniform values, into a small image of its own, as soon as the pipelines exist: the device compiles while
// the program goes on loading, instead of in the first frame. A GPU compiles at pipeline creation, and the
// warm-up costs it one small submit.

#include <vulkan/vulkan.h>

#include "Geometry.h"
#include "Presentation.h"

struct Application;

struct PipelineWarmUp {
    OffscreenSceneTarget target;
    GeometryBuffers geometry; // one degenerate patch: every vertex at the origin
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    // The simulation's dispatch moves particles of its own: the scene's must start where the shader left
    // them at no step.
    VkBuffer scratchParticles = VK_NULL_HANDLE;
    VkDescriptorSet scratchParticleSet = VK_NULL_HANDLE;
};

struct SceneDraw;

// Records into `commandBuffer` the warm-up's draws of `frame`'s pipelines into `target` (at least the
// warm-up's 8 by 8), with `geometry` (createWarmUpGeometry) and the particles of `particleSet`; returns the
// buffer.
VkCommandBuffer recordWarmUpDraw(const Application& app, const SceneDraw& frame,
                                 const OffscreenSceneTarget& target, const GeometryBuffers& geometry,
                                 VkDescriptorSet particleSet, VkCommandBuffer commandBuffer);
GeometryBuffers createWarmUpGeometry();
// Records and submits the warm-up draws; returns without waiting. Needs the scene pipelines, the descriptor
// sets with their textures uploaded, and the uniform blocks written as for the first frame.
void startPipelineWarmUp(Application& app);
// Waits for the warm-up (at most the frame timeout, else DeviceUnresponsive) and releases what it made.
// Does nothing when no warm-up is under way.
void finishPipelineWarmUp(Application& app);

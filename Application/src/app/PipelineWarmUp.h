#pragma once
// A software device compiles a pipeline's shaders for the state of its first draw, at that draw, on its own
// thread. The warm-up draws each scene pipeline once, with the scene's render pass, descriptor sets and
// uniform values, into a small image of its own, as soon as the pipelines exist: the device compiles while
// the program goes on loading, instead of in the first frame. A GPU compiles at pipeline creation, and the
// warm-up costs it one small submit.

#include <vulkan/vulkan.h>

#include "Geometry.h"

struct Application;

struct PipelineWarmUp {
    VkImage colorImage = VK_NULL_HANDLE;
    VkImageView colorView = VK_NULL_HANDLE;
    VkImage depthImage = VK_NULL_HANDLE; // only when the scene pass has a depth attachment
    VkImageView depthView = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    GeometryBuffers geometry; // one degenerate patch: every vertex at the origin
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    // The simulation's dispatch moves particles of its own: the scene's must start where the shader left
    // them at no step.
    VkBuffer scratchParticles = VK_NULL_HANDLE;
    VkDescriptorSet scratchParticleSet = VK_NULL_HANDLE;
};

// Records and submits the warm-up draws; returns without waiting. Needs the scene pipelines, the descriptor
// sets with their textures uploaded, and the uniform blocks written as for the first frame.
void startPipelineWarmUp(Application& app);
// Waits for the warm-up (at most the frame timeout, else DeviceUnresponsive) and releases what it made.
// Does nothing when no warm-up is under way.
void finishPipelineWarmUp(Application& app);

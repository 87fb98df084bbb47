/*
 * Draws the scene's first frame once into an 8 by 8 image, so that pipeline compilation can run on
 * the device while the caller carries on. startPipelineWarmUp builds the target, geometry and
 * particles, records the draw and submits it with a fence; finishPipelineWarmUp waits on that
 * fence before it releases them. Both work on app.tooling.warmUp, where a non-null fence marks a
 * warm-up under way, so each start needs a finish before the next one.
 */
#include "PipelineWarmUp.h"

#include "Diagnostics.h"
#include "FrameLoop.h"
#include "Presentation.h"
#include "Application.h"
#include "Tarn.h"

namespace {

// Large enough for a draw, small enough that its clear and its pixels cost nothing.
constexpr VkExtent2D warmUpExtent = {8, 8};
// A multiple of every patch size the water's pipeline may take, and of a triangle.
constexpr uint32_t warmUpIndexCount = 12;

// All 12 indices name vertex 0, so every primitive has zero area: 12 / 3 gives 4 triangles, 12 / 4
// gives 3 patches.
GeometryData degeneratePatches() {
    GeometryData geometry;
    geometry.positions.assign(1, {0.0f, 0.0f, 0.0f});
    geometry.normals.assign(1, {0.0f, 1.0f, 0.0f});
    geometry.textureCoordinates.assign(1, {0.0f, 0.0f});
    geometry.indices.assign(warmUpIndexCount, 0);
    return geometry;
}

// The same pipelines, sets and pass as the first frame's, so the device compiles what that frame needs.
void recordWarmUp(const Application& app, const PipelineWarmUp& warmUp) {
    const VkCommandBuffer commandBuffer = warmUp.commandBuffer;
    const VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                             VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    CHECK_VULKAN_RESULT(vkBeginCommandBuffer(commandBuffer, &beginInfo));
    // The draw closes its render pass before it returns the buffer, as vkEndCommandBuffer
    // requires.
    CHECK_VULKAN_RESULT(vkEndCommandBuffer(recordWarmUpDraw(
        app, sceneDrawOf(app, 0), warmUp.target, warmUp.geometry, warmUp.scratchParticleSet, commandBuffer)));
}

} // namespace

// The caller begins and ends `commandBuffer`; only the render pass is closed here.
VkCommandBuffer recordWarmUpDraw(const Application& app, const SceneDraw& frame,
                                 const OffscreenSceneTarget& target, const GeometryBuffers& geometry,
                                 VkDescriptorSet particleSet, VkCommandBuffer commandBuffer) {
    // Works on a copy: whatever is not overridden below stays as the frame has it, which keeps the
    // pipeline state the same.
    SceneDraw draw = frame;
    draw.workgroupCount = 1;
    draw.particleSet = particleSet;
    // The framebuffer list has a single entry, hence index 0 whatever image the frame would have
    // used.
    draw.target = CustomRenderPass{app.presentation.renderPass.renderPass, {target.framebuffer}};
    draw.framebufferIndex = 0;
    draw.extent = warmUpExtent;
    draw.viewport = wholeViewport(warmUpExtent);
    draw.standInGeometry = &geometry;
    draw.particlesDrawn = 1;
    recordSceneDraw(app.scene, draw, commandBuffer, nullptr);
    // recordSceneDraw leaves the render pass open.
    vkCmdEndRenderPass(commandBuffer);
    return commandBuffer;
}

GeometryBuffers createWarmUpGeometry() {
    return createAndUploadIntoGpuMemory(degeneratePatches());
}

void startPipelineWarmUp(Application& app) {
    const VkDevice device = app.vulkan.device;
    PipelineWarmUp& warmUp = app.tooling.warmUp;
    warmUp.target = createOffscreenSceneTarget(app.vulkan, app.presentation, warmUpExtent);
    warmUp.geometry = createWarmUpGeometry();
    const std::vector<ParticleRecord> start = makeInitialParticles();
    // The compute dispatch writes this buffer as storage and the particle draw reads it as
    // vertices, hence both usages.
    warmUp.scratchParticles = tarnCreateHostCoherentBufferWithData(
        start.data(), start.size() * sizeof(ParticleRecord),
        VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    warmUp.scratchParticleSet = allocateDescriptorSet(device, app.scene.particleDescriptorPool,
                                                      app.scene.pipelines.particleDescriptorSetLayout);
    // Pairs the scene's own uniform buffer with the scratch particles.
    writeParticleDescriptors(device, warmUp.scratchParticleSet, app.scene.particleUniformBuffer,
                             warmUp.scratchParticles);
    const VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                                   app.scene.commandPool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    CHECK_VULKAN_RESULT(vkAllocateCommandBuffers(device, &allocateInfo, &warmUp.commandBuffer));
    recordWarmUp(app, warmUp);
    // Created unsignalled, so the wait in finishPipelineWarmUp lasts until the submitted work is
    // done.
    const VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    CHECK_VULKAN_RESULT(vkCreateFence(device, &fenceInfo, nullptr, &warmUp.fence));
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &warmUp.commandBuffer;
    // No semaphores are needed, as no swapchain image is touched.
    const VkResult submitted = vkQueueSubmit(app.vulkan.queue, 1, &submitInfo, warmUp.fence);
    if (submitted != VK_SUCCESS) {
        giveUpOnTheDevice(app, submitted);
    }
}

void finishPipelineWarmUp(Application& app) {
    PipelineWarmUp& warmUp = app.tooling.warmUp;
    if (warmUp.fence == VK_NULL_HANDLE) {
        return;
    }
    const VkDevice device = app.vulkan.device;
    // Seconds to nanoseconds: 2 s becomes 2,000,000,000.
    const auto timeout = static_cast<uint64_t>(app.settings.frameTimeoutSeconds * 1e9);
    const VkResult waited = vkWaitForFences(device, 1, &warmUp.fence, VK_TRUE, timeout);
    // giveUpOnTheDevice throws, so nothing below is destroyed while the device may still be using
    // it.
    if (waited != VK_SUCCESS) {
        giveUpOnTheDevice(app, waited);
    }
    vkDestroyFence(device, warmUp.fence, nullptr);
    // The command buffer goes back to the scene's pool, which must therefore still exist.
    vkFreeCommandBuffers(device, app.scene.commandPool, 1, &warmUp.commandBuffer);
    destroyGeometryBuffers(warmUp.geometry);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(warmUp.scratchParticles);
    destroyOffscreenSceneTarget(device, warmUp.target);
    // Nulls the fence too, so a repeated call returns at once.
    warmUp = PipelineWarmUp{};
}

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

void createTarget(const VulkanContext& vulkan, const PresentationState& presentation,
                  PipelineWarmUp& warmUp) {
    const VkDevice device = vulkan.device;
    const TarnSwapchainFramebufferComposition& scene = presentation.swapchainConfig.swapchainImages.front();
    TarnSwapchainImageDetails color = scene.colorAttachmentImageDetails;
    warmUp.colorImage = tarnCreateDeviceLocalImageWithBackingMemory(
        vulkan.physicalDevice, device, warmUpExtent.width, warmUpExtent.height, color.imageFormat,
        // The pass may leave it ready to be read, as it does the images drawn for an unencoding screen.
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (color.imageUsage & VK_IMAGE_USAGE_SAMPLED_BIT));
    color.imageHandle = warmUp.colorImage;
    warmUp.colorView = createAttachmentView(device, color);
    std::vector<VkImageView> attachments = {warmUp.colorView};
    TarnSwapchainImageDetails depth = scene.depthAttachmentImageDetails;
    if (depth.imageHandle != VK_NULL_HANDLE) {
        warmUp.depthImage = tarnCreateDeviceLocalImageWithBackingMemory(
            vulkan.physicalDevice, device, warmUpExtent.width, warmUpExtent.height, depth.imageFormat,
            depth.imageUsage);
        depth.imageHandle = warmUp.depthImage;
        warmUp.depthView = createAttachmentView(device, depth);
        attachments.push_back(warmUp.depthView);
    }
    VkFramebufferCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    createInfo.renderPass = presentation.renderPass.renderPass;
    createInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
    createInfo.pAttachments = attachments.data();
    createInfo.width = warmUpExtent.width;
    createInfo.height = warmUpExtent.height;
    createInfo.layers = 1;
    CHECK_VULKAN_RESULT(vkCreateFramebuffer(device, &createInfo, nullptr, &warmUp.framebuffer));
}

GeometryData degeneratePatches() {
    GeometryData geometry;
    geometry.positions.assign(1, {0.0f, 0.0f, 0.0f});
    geometry.normals.assign(1, {0.0f, 1.0f, 0.0f});
    geometry.textureCoordinates.assign(1, {0.0f, 0.0f});
    geometry.indices.assign(warmUpIndexCount, 0);
    return geometry;
}

// The same pipelines, sets and pass as the first frame's, so the device compiles what that frame needs.
void recordWarmUp(const PresentationState& presentation, const SceneResources& scene,
                  const PipelineWarmUp& warmUp) {
    const VkCommandBuffer commandBuffer = warmUp.commandBuffer;
    const VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                             VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    CHECK_VULKAN_RESULT(vkBeginCommandBuffer(commandBuffer, &beginInfo));
    recordParticleSimulation(commandBuffer, scene.pipelines.particleComputePipeline,
                             scene.pipelines.particlePipelineLayout, warmUp.scratchParticleSet, 1);
    if (scene.particleOrder.indexBuffer != VK_NULL_HANDLE) {
        recordParticleOrder(commandBuffer, scene.particleOrder, warmUpExtent);
    }
    const CustomRenderPass target{presentation.renderPass.renderPass, {warmUp.framebuffer}};
    beginSceneRenderPass(commandBuffer, target, warmUpExtent, 0);
    for (size_t i = 0; i < sceneObjectCount; ++i) {
        drawGeometry(scenePipelineFor(scene, i), warmUp.geometry, scene.objects[i].descriptorSet, 1,
                     commandBuffer);
    }
    recordParticleDraw(commandBuffer, scene.pipelines.particlePipeline,
                       scene.pipelines.particlePipelineLayout, scene.particleDescriptorSet,
                       scene.particleOrder.indexBuffer, 1);
    vkCmdEndRenderPass(commandBuffer);
    CHECK_VULKAN_RESULT(vkEndCommandBuffer(commandBuffer));
}

} // namespace

void startPipelineWarmUp(Application& app) {
    const VkDevice device = app.vulkan.device;
    PipelineWarmUp& warmUp = app.tooling.warmUp;
    createTarget(app.vulkan, app.presentation, warmUp);
    warmUp.geometry = createAndUploadIntoGpuMemory(degeneratePatches());
    const std::vector<ParticleRecord> start = makeInitialParticles();
    warmUp.scratchParticles = tarnCreateHostCoherentBufferWithData(
        start.data(), start.size() * sizeof(ParticleRecord),
        VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    warmUp.scratchParticleSet = allocateDescriptorSet(device, app.scene.particleDescriptorPool,
                                                      app.scene.pipelines.particleDescriptorSetLayout);
    writeParticleDescriptors(device, warmUp.scratchParticleSet, app.scene.particleUniformBuffer,
                             warmUp.scratchParticles);
    const VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                                   app.scene.commandPool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    CHECK_VULKAN_RESULT(vkAllocateCommandBuffers(device, &allocateInfo, &warmUp.commandBuffer));
    recordWarmUp(app.presentation, app.scene, warmUp);
    const VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    CHECK_VULKAN_RESULT(vkCreateFence(device, &fenceInfo, nullptr, &warmUp.fence));
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &warmUp.commandBuffer;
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
    const auto timeout = static_cast<uint64_t>(app.settings.frameTimeoutSeconds * 1e9);
    const VkResult waited = vkWaitForFences(device, 1, &warmUp.fence, VK_TRUE, timeout);
    if (waited != VK_SUCCESS) {
        giveUpOnTheDevice(app, waited);
    }
    vkDestroyFence(device, warmUp.fence, nullptr);
    vkFreeCommandBuffers(device, app.scene.commandPool, 1, &warmUp.commandBuffer);
    destroyGeometryBuffers(warmUp.geometry);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(warmUp.scratchParticles);
    vkDestroyFramebuffer(device, warmUp.framebuffer, nullptr);
    vkDestroyImageView(device, warmUp.colorView, nullptr);
    tarnDestroyImageAndItsBackingMemory(warmUp.colorImage);
    if (warmUp.depthImage != VK_NULL_HANDLE) {
        vkDestroyImageView(device, warmUp.depthView, nullptr);
        tarnDestroyImageAndItsBackingMemory(warmUp.depthImage);
    }
    warmUp = PipelineWarmUp{};
}

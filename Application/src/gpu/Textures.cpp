/*
 * Loads DDS files into sampled device-local images and makes the views and the sampler to read
 * them with. loadDdsTexture puts the file's levels into a staging buffer, creates an image with as
 * many levels, and records one command buffer that moves each level through undefined, transfer
 * destination and shader read layouts around its copy. It waits for that submission before it
 * frees the staging buffer. Barriers are recorded through synchronization2 where it is enabled and
 * through the original call elsewhere, from one table that holds both forms.
 */
#include "Textures.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "OneTimeCommands.h"
#include "PathUtils.h"
#include "Tarn.h"
#include "VulkanSetup.h"

namespace {

// One layout change described twice: the fields ending in 2 feed VkImageMemoryBarrier2, the others
// the original barrier. Both halves must describe the same dependency, or devices with and without
// synchronization2 would synchronise differently.
struct LayoutTransition {
    VkImageLayout from;
    VkImageLayout to;
    VkPipelineStageFlags2 srcStage2;
    VkAccessFlags2 srcAccess2;
    VkPipelineStageFlags2 dstStage2;
    VkAccessFlags2 dstAccess2;
    VkPipelineStageFlags srcStage;
    VkAccessFlags srcAccess;
    VkPipelineStageFlags dstStage;
    VkAccessFlags dstAccess;
};

// The old layout is undefined because a new image has nothing to keep, and so there is no earlier
// stage or write to wait for. The copy waits until the level is in its new layout.
constexpr LayoutTransition toTransferDestination{
    VK_IMAGE_LAYOUT_UNDEFINED,         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
    VK_PIPELINE_STAGE_2_NONE,          VK_ACCESS_2_NONE,
    VK_PIPELINE_STAGE_2_COPY_BIT,      VK_ACCESS_2_TRANSFER_WRITE_BIT,
    VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
    VK_PIPELINE_STAGE_TRANSFER_BIT,    VK_ACCESS_TRANSFER_WRITE_BIT};

// The source half names the copy and its writes, so the layout changes only after the level's data
// has landed.
constexpr LayoutTransition toShaderRead{VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                        VK_PIPELINE_STAGE_2_COPY_BIT,
                                        VK_ACCESS_2_TRANSFER_WRITE_BIT,
                                        VK_PIPELINE_STAGE_2_NONE,
                                        VK_ACCESS_2_NONE,
                                        VK_PIPELINE_STAGE_TRANSFER_BIT,
                                        VK_ACCESS_TRANSFER_WRITE_BIT,
                                        VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                                        0};

void transitionMipLevel(VkCommandBuffer commandBuffer, VkImage image, uint32_t level,
                        const LayoutTransition& t) {
    // One level and one layer, so the other levels keep their layouts while this one changes.
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, level, 1, 0, 1};
    // The flag must be true only when cmdPipelineBarrier2KHR has been loaded, since the call goes
    // through that pointer.
    if (synchronization2Enabled) {
        VkImageMemoryBarrier2 barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
        barrier.srcStageMask = t.srcStage2;
        barrier.srcAccessMask = t.srcAccess2;
        barrier.dstStageMask = t.dstStage2;
        barrier.dstAccessMask = t.dstAccess2;
        barrier.oldLayout = t.from;
        barrier.newLayout = t.to;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = range;
        VkDependencyInfo dependency{};
        dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
        dependency.imageMemoryBarrierCount = 1;
        dependency.pImageMemoryBarriers = &barrier;
        cmdPipelineBarrier2KHR(commandBuffer, &dependency);
        return;
    }
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = t.srcAccess;
    barrier.dstAccessMask = t.dstAccess;
    barrier.oldLayout = t.from;
    barrier.newLayout = t.to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = range;
    // The original call takes the stages as arguments of the command, not as fields of the
    // barrier.
    vkCmdPipelineBarrier(commandBuffer, t.srcStage, t.dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Records, for every level, the copy from its place in the staging buffer with its two layout transitions.
void recordLevelUploads(VkCommandBuffer commandBuffer, VkImage image, const TarnDdsUpload& upload) {
    for (uint32_t level = 0; level < upload.levels.size(); ++level) {
        const TarnDdsLevelUpload& source = upload.levels[level];
        transitionMipLevel(commandBuffer, image, level, toTransferDestination);
        VkBufferImageCopy region{};
        // Row length and image height stay 0, which means the level's data is tightly packed to
        // its extent. A 256 x 128 texture with a full chain has nine levels, from level 0 at 256 x
        // 128 to level 8 at 1 x 1, each with its own offset in the one buffer.
        region.bufferOffset = source.bufferOffset;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
        region.imageExtent = {source.extent.width, source.extent.height, 1};
        vkCmdCopyBufferToImage(commandBuffer, upload.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
        transitionMipLevel(commandBuffer, image, level, toShaderRead);
    }
}

} // namespace

// The caller owns the returned image and view.
TextureImage loadDdsTexture(VkDevice device, VkQueue queue, VkCommandPool commandPool,
                            const std::string& fileName, TarnBlockDecoding decoding) {
    const std::string path = resolveTexturePaths({fileName}).front();
    // One read of the file gives the format, the extents and the bytes alike.
    const TarnDdsUpload upload = tarnLoadDdsImageIntoHostCoherentBuffer(path.c_str(), decoding);
    // Level 0 sets the image's size, and Vulkan derives the smaller levels by halving, so the
    // extents in the file must follow that rule for the copies to fit.
    const VkExtent2D extent = upload.levels.front().extent;
    TextureImage texture;
    // The format comes from the upload and not from the file's header, because blocks may have
    // been decoded to RGBA8; image, copied bytes and view then agree.
    texture.image = tarnCreateDeviceLocalImageWithBackingMemory(
        extent.width, extent.height, upload.imageFormat,
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 1, 0,
        static_cast<uint32_t>(upload.levels.size())); // the levels the file holds: the view samples those

    const VkCommandBuffer commandBuffer = beginOneTimeCommands(device, commandPool);
    recordLevelUploads(commandBuffer, texture.image, upload);
    submitOneTimeCommandsAndWait(device, commandPool, queue, commandBuffer);
    // Only after the wait above: until then the GPU may still be reading the staging buffer.
    tarnDestroyHostCoherentBufferAndItsBackingMemory(upload.buffer);
    texture.view = createTextureImageView(device, texture.image, VK_IMAGE_VIEW_TYPE_2D, upload.imageFormat);
    return texture;
}

VkImageView createTextureImageView(VkDevice device, VkImage image, VkImageViewType viewType,
                                   VkFormat format) {
    VkImageViewCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    createInfo.image = image;
    createInfo.viewType = viewType;
    createInfo.format = format;
    createInfo.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B,
                             VK_COMPONENT_SWIZZLE_A};
    // Covers the levels the image has, whatever their number, but a single array layer, so a cube
    // view type, which needs six, does not fit here.
    createInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkCreateImageView(device, &createInfo, nullptr, &view));
    return view;
}

// Blends between levels as well as within them: a level of detail of 2.25 takes 75% of level 2 and
// 25% of level 3. Coordinates repeat, so 1.25 reads the same place as 0.25.
VkSampler createSceneSampler(VkDevice device) {
    VkSamplerCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    createInfo.magFilter = VK_FILTER_LINEAR;
    createInfo.minFilter = VK_FILTER_LINEAR;
    createInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    createInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    createInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    createInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    // Has no effect, because anisotropyEnable is left false.
    createInfo.maxAnisotropy = 0.0f;
    createInfo.minLod = 0.0f;
    // Lies far above any real chain, so the view's level count is the limit; with 0 here only
    // level 0 would be sampled.
    createInfo.maxLod = 1000.0f;
    // Not read while the address modes repeat, as no coordinate then falls on a border.
    createInfo.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    VkSampler sampler = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkCreateSampler(device, &createInfo, nullptr, &sampler));
    return sampler;
}

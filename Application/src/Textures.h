#pragma once
// DDS textures as sampled device-local images with full mip chains, and the scene sampler.

#include <string>

#include <vulkan/vulkan.h>

struct TextureImage {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
};

// Uploads every mip level of the DDS file through staging buffers and one fenced submission. Stops the
// program when the file is missing, unreadable or its level sizes do not halve as expected.
TextureImage loadDdsTexture(VkDevice device, VkQueue queue, VkCommandPool commandPool,
                            const std::string& fileName);
VkImageView createTextureImageView(VkDevice device, VkImage image, VkImageViewType viewType, VkFormat format);
VkSampler createSceneSampler(VkDevice device);

#pragma once
// DDS textures as sampled device-local images with full mip chains, and the scene sampler.

#include <string>

#include <vulkan/vulkan.h>

#include "Tarn.h"

struct TextureImage {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
};

// Uploads every mip level of the DDS file through one staging buffer and one fenced submission; on a device
// that is a CPU the blocks are decoded to RGBA8 first (see TarnBlockDecoding). Stops the program when the
// file is missing, unreadable or lacks a level.
TextureImage loadDdsTexture(VkDevice device, VkQueue queue, VkCommandPool commandPool,
                            const std::string& fileName,
                            TarnBlockDecoding decoding = TarnBlockDecoding::WhereTheDeviceIsACpu);
VkImageView createTextureImageView(VkDevice device, VkImage image, VkImageViewType viewType, VkFormat format);
VkSampler createSceneSampler(VkDevice device);

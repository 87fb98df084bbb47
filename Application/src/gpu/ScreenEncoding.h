#pragma once
// Screens whose swapchain stores colour without sRGB encoding (the 10-bit UNORM swapchain of a 30-bit
// screen): the scene is drawn into images of its own through sRGB views, which encode what every pipeline
// writes, the overlay's included, and a last pass copies each frame's encoded values into the swapchain
// image. Both kinds of screen then show the same picture.

#include <vector>

#include <vulkan/vulkan.h>

struct VulkanContext;

// The format the scene's images are viewed in where the swapchain does not encode.
constexpr VkFormat encodedDrawFormat = VK_FORMAT_R8G8B8A8_SRGB;

// True for a swapchain format that stores the colour written to it as it is, in a colour space that the
// screen shows as sRGB: the shaders' linear colour would look darker there.
bool swapchainStoresLinearColor(VkFormat format, VkColorSpaceKHR colorSpace);

struct ScreenEncoding {
    // Per swapchain image: the image the scene is drawn into, its view for reading, the swapchain image's
    // view and the last pass's framebuffer, and the set the pass reads the image through.
    std::vector<VkImage> drawImages;
    std::vector<VkImageView> readViews;
    std::vector<VkImageView> swapchainViews;
    std::vector<VkFramebuffer> framebuffers;
    std::vector<VkDescriptorSet> sets;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
};

inline bool encodesScreen(const ScreenEncoding& encoding) {
    return !encoding.drawImages.empty();
}

// For the swapchain as it is now: nothing where it encodes itself; else the images to draw into (see
// drawImages) and the last pass, made once. Throws std::runtime_error when an object cannot be created.
void createScreenEncoding(const VulkanContext& context, VkExtent2D extent, ScreenEncoding& encoding);
// What belongs to one swapchain (before it is re-created); the pass stays.
void releaseScreenEncodingTargets(VkDevice device, ScreenEncoding& encoding);
void destroyScreenEncoding(VkDevice device, ScreenEncoding& encoding);

// After the scene pass, which leaves the drawn image in SHADER_READ_ONLY_OPTIMAL: the last pass, which
// leaves the swapchain image in PRESENT_SRC_KHR.
void recordScreenEncoding(VkCommandBuffer commandBuffer, const ScreenEncoding& encoding, uint32_t imageIndex,
                          VkExtent2D extent);

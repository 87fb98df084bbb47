#pragma once
// Vulkan bring-up: instance, surface, physical device, queue family, device, queue and swapchain.

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

struct GLFWwindow;

extern bool synchronization2Enabled;
extern PFN_vkCmdPipelineBarrier2KHR cmdPipelineBarrier2KHR;

struct VulkanContext {
    VkInstance instance = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    uint32_t queueFamilyIndex = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat swapchainFormat = VK_FORMAT_UNDEFINED;
    VkExtent2D swapchainExtent = {};
    VkImageUsageFlags swapchainUsage = 0;
    std::vector<VkImage> swapchainImages;
};

void addInstanceExtensionIfSupported(const char* name, std::vector<const char*>& list);
void addInstanceLayerIfSupported(const char* name, std::vector<const char*>& list);
void addDeviceExtensionIfSupported(const char* name, VkPhysicalDevice physicalDevice,
                                   std::vector<const char*>& list);
// First device with fillModeNonSolid, tessellationShader and a graphics family that can present.
size_t selectPhysicalDevice(const std::vector<VkPhysicalDevice>& devices, VkSurfaceKHR surface);
uint32_t selectQueueFamily(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface);
VkSurfaceFormatKHR selectSurfaceFormat(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface);
VkSurfaceCapabilitiesKHR querySurfaceCapabilities(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface);

// Runs the whole bring-up for a window whose swapchain is width x height.
VulkanContext bringUpVulkan(GLFWwindow* window, uint32_t width, uint32_t height);
// Destroys swapchain, device, surface and instance, in this order.
void tearDownVulkan(VulkanContext& context);

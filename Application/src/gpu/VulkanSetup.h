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
    VkColorSpaceKHR swapchainColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    VkExtent2D swapchainExtent = {};
    VkImageUsageFlags swapchainUsage = 0;
    std::vector<VkImage> swapchainImages;
    VkPhysicalDeviceFeatures enabledFeatures{}; // what the device was created with
};

// The optional device features the program enables: those the shipped shaders and the wireframe view need.
VkPhysicalDeviceFeatures requiredDeviceFeatures();

void addInstanceExtensionIfSupported(const char* name, std::vector<const char*>& list);
void addInstanceLayerIfSupported(const char* name, std::vector<const char*>& list);
void addDeviceExtensionIfSupported(const char* name, VkPhysicalDevice physicalDevice,
                                   std::vector<const char*>& list);
// First device with fillModeNonSolid, tessellationShader and a graphics family that can present.
size_t selectPhysicalDevice(const std::vector<VkPhysicalDevice>& devices, VkSurfaceKHR surface);
uint32_t selectQueueFamily(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface);
VkSurfaceFormatKHR selectSurfaceFormat(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface);
VkSurfaceCapabilitiesKHR querySurfaceCapabilities(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface);

// Validation warnings and errors to the framework's callback: chained into instance creation, and the
// test fixture's own messenger.
VkDebugUtilsMessengerCreateInfoEXT validationMessengerCreateInfo();

// The swapchain extent for a surface: its current extent when it defines one, otherwise the window's
// framebuffer size clamped to the surface's limits. 0 x 0 means the window is minimised.
VkExtent2D chooseSwapchainExtent(const VkSurfaceCapabilitiesKHR& capabilities, VkExtent2D windowSize);
// The extent a swapchain made now would get.
VkExtent2D currentSwapchainExtent(const VulkanContext& context, VkExtent2D windowSize);

// Runs the whole bring-up for a window whose framebuffer is `windowSize` (used where the surface leaves the
// extent open). Stops the program (fatalError) on the first failure.
VulkanContext bringUpVulkan(GLFWwindow* window, VkExtent2D windowSize);
// Replaces the swapchain by one for the surface as it is now (the old one is handed over, then destroyed)
// and refreshes extent, format, usage and images. The device must be idle.
void recreateSwapchain(VulkanContext& context, VkExtent2D windowSize);
// Destroys swapchain, device, surface and instance, in this order.
void tearDownVulkan(VulkanContext& context);

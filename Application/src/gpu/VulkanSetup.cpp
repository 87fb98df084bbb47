/*
 * Builds the chain of Vulkan objects a window needs, from instance to swapchain, and takes it down
 * again. Each step feeds the next: the surface is needed to judge devices and queue families, the
 * chosen family to create the device, and the device to create the swapchain. The handles collect
 * in a VulkanContext, while two globals record whether synchronization2 barriers can be used and
 * through which function. Extensions and layers are requested by name and enabled only where the
 * driver lists them. When the surface changes, the swapchain part alone is rebuilt, with the old
 * one handed over.
 */
#include "VulkanSetup.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include <GLFW/glfw3.h>

#include "Diagnostics.h"
#include "Tarn.h"

// Written by createDevice and read by code that records barriers, so it holds a meaningful value
// only after the device exists. It is true only if the extension was enabled and its function was
// found.
bool synchronization2Enabled = false;
// Loaded from the device, so it is valid for that device alone. Test synchronization2Enabled
// before calling it.
PFN_vkCmdPipelineBarrier2KHR cmdPipelineBarrier2KHR = nullptr;

namespace {

// Asks twice, first for the count and then for the entries, and appends the name at the first
// match. A name that isn't found is dropped without a message, so callers that depend on it must
// look in the list afterwards. The list stores the pointer itself, not a copy of the text, so the
// string must live until the instance or device has been created.
template <typename Property, typename Enumerate, typename NameOf>
void addIfSupported(const char* name, std::vector<const char*>& list, Enumerate enumerate, NameOf nameOf) {
    uint32_t count = 0;
    VkResult result = enumerate(&count, nullptr);
    CHECK_VULKAN_FAILURE(result);
    // Only negative codes are errors. VK_INCOMPLETE is positive, so a list that grew between the
    // two calls is still searched as far as it was filled.
    if (result < 0) {
        return;
    }
    std::vector<Property> properties(count);
    result = enumerate(&count, properties.data());
    CHECK_VULKAN_FAILURE(result);
    if (result < 0) {
        return;
    }
    for (const Property& property : properties) {
        if (std::strcmp(nameOf(property), name) == 0) {
            list.push_back(name);
            return;
        }
    }
}

// Presentation is queried only for families with graphics, because the program draws and presents
// through one queue. The answer starts as VK_FALSE, so a query that writes nothing counts as no.
bool familyCanPresent(VkPhysicalDevice physicalDevice, uint32_t family,
                      const VkQueueFamilyProperties& properties, VkSurfaceKHR surface) {
    if ((properties.queueFlags & VK_QUEUE_GRAPHICS_BIT) == 0) {
        return false;
    }
    VkBool32 supported = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(physicalDevice, family, surface, &supported);
    return supported == VK_TRUE;
}

// The position in the result is the queue family index that Vulkan expects, so the vector must not
// be sorted or filtered before an index is taken from it.
std::vector<VkQueueFamilyProperties> queueFamilies(VkPhysicalDevice physicalDevice) {
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, families.data());
    return families;
}

bool hasPresentingGraphicsFamily(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface) {
    const std::vector<VkQueueFamilyProperties> families = queueFamilies(physicalDevice);
    for (uint32_t i = 0; i < families.size(); ++i) {
        if (familyCanPresent(physicalDevice, i, families[i], surface)) {
            return true;
        }
    }
    return false;
}

// Compares the text rather than the pointers, since the names in the list come from GLFW, the
// framework and literals alike.
bool containsName(const std::vector<const char*>& names, const char* name) {
    for (const char* entry : names) {
        if (std::strcmp(entry, name) == 0) {
            return true;
        }
    }
    return false;
}

// Gathers the extensions that GLFW and the framework ask for, then creates the instance. If GLFW
// reports none, its count is 0 and the null array is never read.
VkInstance createInstance() {
    std::vector<const char*> extensions;
    uint32_t glfwCount = 0;
    const char** glfwExtensions = glfwGetRequiredInstanceExtensions(&glfwCount);
    for (uint32_t i = 0; i < glfwCount; ++i) {
        addInstanceExtensionIfSupported(glfwExtensions[i], extensions);
    }
    uint32_t tarnCount = 0;
    const char** tarnExtensions = tarnGetRequiredInstanceExtensions(&tarnCount);
    for (uint32_t i = 0; i < tarnCount; ++i) {
        addInstanceExtensionIfSupported(tarnExtensions[i], extensions);
    }
    std::vector<const char*> layers;
    // Validation is switched on wherever the layer is installed; without it the list stays empty
    // and the instance is created all the same.
    addInstanceLayerIfSupported("VK_LAYER_KHRONOS_validation", layers);

    VkApplicationInfo applicationInfo{};
    applicationInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    applicationInfo.pApplicationName = "KELDA_VK_Solution";
    applicationInfo.applicationVersion = 0xF9C09013;
    applicationInfo.pEngineName = "KELDA_VK_Library";
    applicationInfo.engineVersion = 0xF9C09001;
    // Synchronization2 became core in Vulkan 1.3, so at this version it has to come from its KHR
    // extension, as createDevice arranges.
    applicationInfo.apiVersion = VK_API_VERSION_1_1;
    // Chained into the create info, the messenger also reports on vkCreateInstance and vkDestroyInstance,
    // which lie outside the lifetime of the framework's own messenger.
    const VkDebugUtilsMessengerCreateInfoEXT instanceMessenger = validationMessengerCreateInfo();
    VkInstanceCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    // The structure may be chained only when its extension is enabled. It is a local that must
    // outlive the vkCreateInstance call, because only its address is passed.
    createInfo.pNext = containsName(extensions, "VK_EXT_debug_utils") ? &instanceMessenger : nullptr;
    createInfo.pApplicationInfo = &applicationInfo;
    createInfo.enabledLayerCount = static_cast<uint32_t>(layers.size());
    createInfo.ppEnabledLayerNames = layers.data();
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    createInfo.ppEnabledExtensionNames = extensions.data();
    VkInstance instance = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkCreateInstance(&createInfo, nullptr, &instance));
    if (instance == VK_NULL_HANDLE) {
        FATAL_ERROR("Failed to create Vulkan instance.");
    }
    return instance;
}

// The surface must already exist, since a device qualifies partly by being able to present to it.
// Physical devices belong to the instance and are never destroyed separately.
VkPhysicalDevice choosePhysicalDevice(VkInstance instance, VkSurfaceKHR surface) {
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    if (count == 0) {
        FATAL_ERROR("No Vulkan-compatible physical devices found.");
    }
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    const VkPhysicalDevice chosen = devices[selectPhysicalDevice(devices, surface)];
    if (chosen == VK_NULL_HANDLE) {
        FATAL_ERROR("Failed to select a physical device.");
    }
    return chosen;
}

// Creates a device with one queue from the given family, which must be an index from
// selectQueueFamily for the same physical device. It also settles both synchronization2 globals.
VkDevice createDevice(VkPhysicalDevice physicalDevice, uint32_t family) {
    std::vector<const char*> extensions;
    addDeviceExtensionIfSupported("VK_KHR_swapchain", physicalDevice, extensions);
    addDeviceExtensionIfSupported("VK_KHR_synchronization2", physicalDevice, extensions);
    addDeviceExtensionIfSupported("VK_KHR_create_renderpass2", physicalDevice, extensions);
    // Decided before the create info is filled, because the flag controls whether the feature
    // structure is chained below.
    synchronization2Enabled = containsName(extensions, "VK_KHR_synchronization2");
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    const VkPhysicalDeviceFeatures features = requiredDeviceFeatures();
    // Enabling the extension doesn't turn the feature on; this structure must request it too. It
    // is chained only with the extension, as a driver without it need not know the structure.
    VkPhysicalDeviceSynchronization2Features synchronization2{};
    synchronization2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES;
    synchronization2.synchronization2 = VK_TRUE;
    VkDeviceCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    createInfo.pNext = synchronization2Enabled ? &synchronization2 : nullptr;
    createInfo.queueCreateInfoCount = 1;
    createInfo.pQueueCreateInfos = &queueInfo;
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    createInfo.ppEnabledExtensionNames = extensions.data();
    createInfo.pEnabledFeatures = &features;
    VkDevice device = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkCreateDevice(physicalDevice, &createInfo, nullptr, &device));
    if (device == VK_NULL_HANDLE) {
        FATAL_ERROR("Failed to create logical device.");
    }
    // Extension functions are fetched from the created device. If the lookup yields null, the flag
    // is cleared and transitions use the original vkCmdPipelineBarrier instead.
    if (synchronization2Enabled) {
        cmdPipelineBarrier2KHR = reinterpret_cast<PFN_vkCmdPipelineBarrier2KHR>(
            vkGetDeviceProcAddr(device, "vkCmdPipelineBarrier2KHR"));
        if (cmdPipelineBarrier2KHR == nullptr) {
            synchronization2Enabled = false;
        }
    }
    return device;
}

// Rendering to the images is required, while copying out of them is optional. Without support for
// the copy the swapchain is still made, and callers can tell from context.swapchainUsage whether
// the images may be a transfer source.
VkImageUsageFlags swapchainImageUsage(const VkSurfaceCapabilitiesKHR& capabilities) {
    VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) {
        usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    } else {
        std::cout << "Warning: VK_IMAGE_USAGE_TRANSFER_SRC_BIT image usage is not supported" << std::endl;
    }
    return usage;
}

// Creates the swapchain for the surface as it is now, handing over `oldSwapchain` (which the caller
// destroys).
void createSwapchain(VulkanContext& context, VkExtent2D windowSize, VkSwapchainKHR oldSwapchain) {
    // Format and capabilities are queried afresh on every call, because both may differ after a
    // resize or a move to another display. The results go into the context, so code that depends
    // on the format or extent must read them again after a recreation.
    const VkSurfaceFormatKHR surfaceFormat = selectSurfaceFormat(context.physicalDevice, context.surface);
    const VkSurfaceCapabilitiesKHR capabilities =
        querySurfaceCapabilities(context.physicalDevice, context.surface);
    context.swapchainFormat = surfaceFormat.format;
    context.swapchainColorSpace = surfaceFormat.colorSpace;
    context.swapchainUsage = swapchainImageUsage(capabilities);
    context.swapchainExtent = chooseSwapchainExtent(capabilities, windowSize);
    VkSwapchainCreateInfoKHR createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    createInfo.surface = context.surface;
    // This is a lower limit, and the driver may create more images, hence the count is read back
    // after creation.
    createInfo.minImageCount = capabilities.minImageCount;
    createInfo.imageFormat = surfaceFormat.format;
    createInfo.imageColorSpace = surfaceFormat.colorSpace;
    createInfo.imageExtent = context.swapchainExtent;
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage = context.swapchainUsage;
    // One family both draws and presents, so exclusive ownership suffices; in this mode Vulkan
    // ignores the family list.
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.queueFamilyIndexCount = 1;
    createInfo.pQueueFamilyIndices = &context.queueFamilyIndex;
    createInfo.preTransform = capabilities.currentTransform;
    createInfo.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // FIFO is the one mode that every implementation with presentation must offer, so no query is
    // needed. It waits for vertical blank and thus caps the frame rate at the display's refresh
    // rate.
    createInfo.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    createInfo.clipped = VK_TRUE;
    createInfo.oldSwapchain = oldSwapchain;
    // Clears the previous handle on a recreation, so the null test below can't mistake the old
    // swapchain for a new one. The old handle survives in oldSwapchain.
    context.swapchain = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkCreateSwapchainKHR(context.device, &createInfo, nullptr, &context.swapchain));
    if (context.swapchain == VK_NULL_HANDLE) {
        FATAL_ERROR("Failed to create swapchain.");
    }
    uint32_t count = 0;
    vkGetSwapchainImagesKHR(context.device, context.swapchain, &count, nullptr);
    // The images belong to the swapchain and must not be destroyed singly. Views made from the
    // earlier images become unusable once the old swapchain is gone.
    context.swapchainImages.resize(count);
    vkGetSwapchainImagesKHR(context.device, context.swapchain, &count, context.swapchainImages.data());
}

} // namespace

// The null layer name in the query limits it to extensions of the implementation and of implicitly
// enabled layers, so one offered solely by an explicit layer isn't found.
void addInstanceExtensionIfSupported(const char* name, std::vector<const char*>& list) {
    addIfSupported<VkExtensionProperties>(
        name, list,
        [](uint32_t* count, VkExtensionProperties* properties) {
            return vkEnumerateInstanceExtensionProperties(nullptr, count, properties);
        },
        [](const VkExtensionProperties& property) { return property.extensionName; });
}

void addInstanceLayerIfSupported(const char* name, std::vector<const char*>& list) {
    addIfSupported<VkLayerProperties>(
        name, list,
        [](uint32_t* count, VkLayerProperties* properties) {
            return vkEnumerateInstanceLayerProperties(count, properties);
        },
        [](const VkLayerProperties& property) { return property.layerName; });
}

// The physical device is captured by value in the lambda, which gives the enumeration the same
// two-argument shape as the instance queries.
void addDeviceExtensionIfSupported(const char* name, VkPhysicalDevice physicalDevice,
                                   std::vector<const char*>& list) {
    addIfSupported<VkExtensionProperties>(
        name, list,
        [physicalDevice](uint32_t* count, VkExtensionProperties* properties) {
            return vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, count, properties);
        },
        [](const VkExtensionProperties& property) { return property.extensionName; });
}

// Returns an index into the given list, not a handle. The first match wins with no ranking by type
// or speed: if device 0 lacks tessellation and devices 1 and 2 both qualify, the answer is 1.
size_t selectPhysicalDevice(const std::vector<VkPhysicalDevice>& devices, VkSurfaceKHR surface) {
    for (size_t i = 0; i < devices.size(); ++i) {
        VkPhysicalDeviceFeatures features{};
        vkGetPhysicalDeviceFeatures(devices[i], &features);
        // The device is created with tessellation, so a device without it cannot serve.
        if (features.fillModeNonSolid == VK_TRUE && features.tessellationShader == VK_TRUE &&
            hasPresentingGraphicsFamily(devices[i], surface)) {
            return i;
        }
    }
    FATAL_ERROR(
        "Unable to find a suitable physical device that supports graphics and presentation on the same "
        "queue.");
}

uint32_t selectQueueFamily(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface) {
    const std::vector<VkQueueFamilyProperties> families = queueFamilies(physicalDevice);
    // UINT32_MAX marks that nothing was found, as no real family index reaches it. The test is the
    // one used to pick the device, so a device chosen there has a match here.
    uint32_t chosen = UINT32_MAX;
    for (uint32_t i = 0; i < families.size(); ++i) {
        if (familyCanPresent(physicalDevice, i, families[i], surface)) {
            chosen = i;
            break;
        }
    }
    if (chosen == UINT32_MAX) {
        FATAL_ERROR(
            "Unable to find a suitable queue family that supports graphics and presentation on the same "
            "queue.");
    }
    if (chosen >= queueFamilies(physicalDevice).size()) {
        FATAL_ERROR("Invalid queue family index selected.");
    }
    return chosen;
}

VkSurfaceFormatKHR selectSurfaceFormat(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface) {
    uint32_t count = 0;
    CHECK_VULKAN_FAILURE(vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &count, nullptr));
    std::vector<VkSurfaceFormatKHR> formats(count);
    CHECK_VULKAN_FAILURE(
        vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &count, formats.data()));
    // The second call may return fewer formats than the first announced, and trimming keeps zeroed
    // entries out of the search.
    formats.resize(count);
    if (formats.empty()) {
        FATAL_ERROR("Unable to find supported surface formats.");
    }
    // Takes the first 8-bit sRGB format in the driver's order, so neither channel order is
    // preferred. With such a format the hardware encodes linear shader output on writing; the
    // fallback is whatever the driver lists first, which may not do so.
    for (const VkSurfaceFormatKHR& format : formats) {
        if ((format.format == VK_FORMAT_B8G8R8A8_SRGB || format.format == VK_FORMAT_R8G8B8A8_SRGB) &&
            format.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            return format;
        }
    }
    return formats.front();
}

// The current extent and transform can change with the window, so a result shouldn't be kept
// across a resize.
VkSurfaceCapabilitiesKHR querySurfaceCapabilities(VkPhysicalDevice physicalDevice, VkSurfaceKHR surface) {
    VkSurfaceCapabilitiesKHR capabilities{};
    CHECK_VULKAN_FAILURE(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physicalDevice, surface, &capabilities));
    return capabilities;
}

// Informational and verbose messages are left out by the severity mask, and general and
// performance messages by the type mask.
VkDebugUtilsMessengerCreateInfoEXT validationMessengerCreateInfo() {
    VkDebugUtilsMessengerCreateInfoEXT createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    createInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    createInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    createInfo.pfnUserCallback = validationMessageCallback;
    return createInfo;
}

VkExtent2D chooseSwapchainExtent(const VkSurfaceCapabilitiesKHR& capabilities, VkExtent2D windowSize) {
    // A surface that defines its extent must get exactly that; 0xFFFFFFFF leaves it to the window size.
    if (capabilities.currentExtent.width != UINT32_MAX) {
        return capabilities.currentExtent;
    }
    // Each axis is clamped separately: with limits of 1 to 4096, a 5000 x 720 window yields 4096 x
    // 720.
    return {
        std::clamp(windowSize.width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
        std::clamp(windowSize.height, capabilities.minImageExtent.height,
                   capabilities.maxImageExtent.height)};
}

// Changes nothing in the context, so it can be compared with context.swapchainExtent to see
// whether recreateSwapchain is due.
VkExtent2D currentSwapchainExtent(const VulkanContext& context, VkExtent2D windowSize) {
    return chooseSwapchainExtent(querySurfaceCapabilities(context.physicalDevice, context.surface),
                                 windowSize);
}

// The old handle is saved first because createSwapchain overwrites the one in the context. It is
// destroyed only after the new swapchain exists, since creation still refers to it.
void recreateSwapchain(VulkanContext& context, VkExtent2D windowSize) {
    const VkSwapchainKHR oldSwapchain = context.swapchain;
    createSwapchain(context, windowSize, oldSwapchain);
    vkDestroySwapchainKHR(context.device, oldSwapchain, nullptr);
}

// Serves both createDevice and the record in the context, so the two agree. A feature added here
// also needs a test in selectPhysicalDevice, or device creation can fail on hardware that lacks
// it.
VkPhysicalDeviceFeatures requiredDeviceFeatures() {
    VkPhysicalDeviceFeatures features{};
    features.tessellationShader = VK_TRUE;
    features.fillModeNonSolid = VK_TRUE;
    return features;
}

// Returns a filled context that the caller must pass to tearDownVulkan once. The window must have
// been created without an OpenGL context, as GLFW demands for a Vulkan surface.
VulkanContext bringUpVulkan(GLFWwindow* window, VkExtent2D windowSize) {
    VulkanContext context;
    context.instance = createInstance();
    CHECK_VULKAN_RESULT(glfwCreateWindowSurface(context.instance, window, nullptr, &context.surface));
    if (context.surface == VK_NULL_HANDLE) {
        FATAL_ERROR("Failed to create Vulkan window surface.");
    }
    context.physicalDevice = choosePhysicalDevice(context.instance, context.surface);
    context.queueFamilyIndex = selectQueueFamily(context.physicalDevice, context.surface);
    context.device = createDevice(context.physicalDevice, context.queueFamilyIndex);
    context.enabledFeatures = requiredDeviceFeatures();
    // Index 0 is the single queue that createDevice requested. The queue is owned by the device
    // and goes away with it.
    vkGetDeviceQueue(context.device, context.queueFamilyIndex, 0, &context.queue);
    if (context.queue == VK_NULL_HANDLE) {
        FATAL_ERROR("Failed to retrieve the graphics queue.");
    }
    createSwapchain(context, windowSize, VK_NULL_HANDLE);
    return context;
}

// Children go before their parents: the swapchain depends on the device and surface, the surface
// on the instance. The device must have finished its work, and objects made from it elsewhere must
// already be destroyed. The final assignment leaves null handles instead of stale ones.
void tearDownVulkan(VulkanContext& context) {
    vkDestroySwapchainKHR(context.device, context.swapchain, nullptr);
    vkDestroyDevice(context.device, nullptr);
    vkDestroySurfaceKHR(context.instance, context.surface, nullptr);
    vkDestroyInstance(context.instance, nullptr);
    context = VulkanContext{};
}

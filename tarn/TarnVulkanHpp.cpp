// The only place that includes Vulkan-Hpp: its exceptions and its names for formats and flags.
#include <vulkan/vulkan.hpp>

#include "TarnInternal.h"

namespace tarn {

void throwOnFailure(VkResult result, const char* functionName) {
    if (result != VK_SUCCESS) {
        vk::resultCheck(static_cast<vk::Result>(result), functionName);
    }
}

std::string formatName(VkFormat format) {
    return vk::to_string(static_cast<vk::Format>(format));
}

std::string imageUsageText(VkImageUsageFlags usage) {
    return vk::to_string(vk::ImageUsageFlags(usage));
}

} // namespace tarn

#include <string>

#include "DdsReader.h"
#include "Diagnostics.h"
#include "FileInput.h"
#include "TarnInternal.h"

namespace {

VkFormat sampledFormatFor(VkFormat fileFormat) {
    switch (fileFormat) {
    case VK_FORMAT_BC1_RGB_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGB_SRGB_BLOCK:
        return VK_FORMAT_BC1_RGB_SRGB_BLOCK;
    case VK_FORMAT_BC1_RGBA_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGBA_SRGB_BLOCK:
        return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case VK_FORMAT_BC2_UNORM_BLOCK:
    case VK_FORMAT_BC2_SRGB_BLOCK:
        return VK_FORMAT_BC2_SRGB_BLOCK;
    case VK_FORMAT_BC3_UNORM_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK:
        return VK_FORMAT_BC3_SRGB_BLOCK;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

struct LevelRead {
    DdsImage image;
    TarnDdsImageInfo info;
};

// Reads the file anew and applies the level and format checks in their fixed order.
// The largest 2D image the framework's device takes (16384 before initialisation, the common maximum).
uint32_t deviceImageLimit() {
    const tarn::FrameworkState& s = tarn::state();
    if (s.physicalDevice == VK_NULL_HANDLE) {
        return 16384;
    }
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(s.physicalDevice, &properties);
    return properties.limits.maxImageDimension2D;
}

[[noreturn]] void failToLoad(const char* path, const std::string& reason) {
    FATAL_ERROR(std::string("Unable to load DDS image file from path[") + path + "]: " + reason);
}

LevelRead readLevel(const char* path, uint32_t level) {
    LevelRead read;
    std::string reason;
    // The extent is checked from the header alone, before the file's data is read.
    uint32_t width = 0;
    uint32_t height = 0;
    if (!readDdsExtent(path, width, height, reason)) {
        failToLoad(path, reason);
    }
    const uint32_t limit = deviceImageLimit();
    if (width > limit || height > limit) {
        failToLoad(path, "its extent " + std::to_string(width) + "x" + std::to_string(height) +
                             " exceeds the device's limit of " + std::to_string(limit));
    }
    if (!readDdsFile(path, read.image, reason)) {
        if (read.image.unsupportedFormat) {
            FATAL_ERROR(std::string("Unable to load DDS image file [") + path +
                        "] due to an unsupported format.");
        }
        failToLoad(path, reason);
    }
    if (level >= read.image.levels.size()) {
        FATAL_ERROR(
            "The specificed level[" + std::to_string(level) +
            "] is not available in the DDS image file at path[" + path +
            "]. Your are probably trying to load a level > 0 from a file which does not contain mipmap "
            "levels.");
    }
    const DdsLevel& chosen = read.image.levels[level];
    read.info.extent = {chosen.width, chosen.height};
    read.info.imageFormat = sampledFormatFor(read.image.format);
    if (read.info.imageFormat == VK_FORMAT_UNDEFINED) {
        FATAL_ERROR(std::string("Unable to load DDS image file [") + path +
                    "] due to an unsupported format.");
    }
    return read;
}

} // namespace

TarnDdsImageInfo tarnGetDdsImageInfo(const char* path) {
    return readLevel(path, 0).info;
}

TarnDdsImageInfo tarnGetDdsImageLevelInfo(const char* path, uint32_t level) {
    return readLevel(path, level).info;
}

VkBuffer tarnLoadDdsImageLevelIntoHostCoherentBuffer(const char* path, uint32_t level) {
    if (!isRegularFile(path)) {
        FATAL_ERROR(std::string("Unable to load file[") + path + "].");
    }
    LOG_INFO(std::string("Loading DDS image file from path[") + path + "]...");
    const LevelRead read = readLevel(path, level);
    const DdsLevel& chosen = read.image.levels[level];
    VkBuffer buffer = tarnCreateHostCoherentBufferWithBackingMemory(
        chosen.size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    tarnCopyDataIntoHostCoherentBuffer(buffer, 0, read.image.bytes.data() + chosen.offset, chosen.size);
    return buffer;
}

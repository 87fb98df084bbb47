/*
 * Reads block-compressed DDS files and hands their texels over either as format and extent or as a
 * Vulkan staging buffer. Each public loader goes through readImage, which checks the file against
 * the device's 2D image limit, and through checkedSampledFormat, which picks the sRGB format to
 * sample with. The single-level loader copies the stored blocks unchanged, while the whole-chain
 * loader can decode them to RGBA8 on the CPU first. The device queries and buffers rely on the
 * handles that tarnInitFramework puts in tarn::state().
 */
#include <cstring>
#include <optional>
#include <string>

#include "DdsReader.h"
#include "Diagnostics.h"
#include "FileInput.h"
#include "TarnInternal.h"

namespace {

// UNORM and SRGB variants of a block format hold the same bits, so both map to the SRGB one and
// sampling converts to linear whichever the file declares. VK_FORMAT_UNDEFINED means unsupported,
// and checkedSampledFormat turns it into a fatal error.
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

// The framework's device as the texture checks see it; none before initialisation.
std::optional<VkPhysicalDeviceProperties> deviceProperties() {
    const tarn::FrameworkState& s = tarn::state();
    if (s.physicalDevice == VK_NULL_HANDLE) {
        return std::nullopt;
    }
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(s.physicalDevice, &properties);
    return properties;
}

// The largest 2D image the framework's device takes (16384 before initialisation, the common maximum).
uint32_t deviceImageLimit() {
    const auto properties = deviceProperties();
    return properties ? properties->limits.maxImageDimension2D : 16384;
}

[[noreturn]] void failToLoad(const char* path, const std::string& reason) {
    FATAL_ERROR(std::string("Unable to load DDS image file from path[") + path + "]: " + reason);
}

// Reads the file once and checks it is a DDS image the device can hold.
DdsImage readImage(const char* path) {
    DdsImage image;
    std::string reason;
    // On failure the reader still fills in image.unsupportedFormat, which separates a readable
    // file in the wrong format from one that fails for the given reason.
    if (!readDdsFile(path, deviceImageLimit(), image, reason)) {
        if (image.unsupportedFormat) {
            FATAL_ERROR(std::string("Unable to load DDS image file [") + path +
                        "] due to an unsupported format.");
        }
        failToLoad(path, reason);
    }
    return image;
}

// A file that readDdsFile accepts can still have a format without a case in sampledFormatFor, so
// this second check is needed.
VkFormat checkedSampledFormat(const char* path, VkFormat fileFormat) {
    const VkFormat format = sampledFormatFor(fileFormat);
    if (format == VK_FORMAT_UNDEFINED) {
        FATAL_ERROR(std::string("Unable to load DDS image file [") + path +
                    "] due to an unsupported format.");
    }
    return format;
}

[[noreturn]] void missingLevel(const char* path, size_t level) {
    FATAL_ERROR("The specificed level[" + std::to_string(level) +
                "] is not available in the DDS image file at path[" + path +
                "]. Your are probably trying to load a level > 0 from a file which does not contain mipmap "
                "levels.");
}

LevelRead readLevel(const char* path, uint32_t level) {
    LevelRead read;
    read.image = readImage(path);
    // This also catches an empty level list, where level 0 already fails, so the indexing below
    // stays in range.
    if (level >= read.image.levels.size()) {
        missingLevel(path, level);
    }
    const DdsLevel& chosen = read.image.levels[level];
    read.info.extent = {chosen.width, chosen.height};
    read.info.imageFormat = checkedSampledFormat(path, read.image.format);
    return read;
}

} // namespace

bool tarnDeviceIsACpu() {
    const auto properties = deviceProperties();
    return properties && properties->deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

TarnDdsImageInfo tarnGetDdsImageInfo(const char* path) {
    return readLevel(path, 0).info;
}

TarnDdsImageInfo tarnGetDdsImageLevelInfo(const char* path, uint32_t level) {
    return readLevel(path, level).info;
}

// Only the buffer is returned; the matching extent and format come from tarnGetDdsImageLevelInfo
// with the same path and level.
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

TarnDdsUpload tarnLoadDdsImageIntoHostCoherentBuffer(const char* path, TarnBlockDecoding decoding) {
    if (!isRegularFile(path)) {
        FATAL_ERROR(std::string("Unable to load file[") + path + "].");
    }
    LOG_INFO(std::string("Loading DDS image file from path[") + path + "]...");
    const DdsImage image = readImage(path);
    TarnDdsUpload upload;
    upload.imageFormat = checkedSampledFormat(path, image.format);
    // The count follows from level 0's size, not from the file. If the file has fewer levels, the
    // index reported is the first absent one: with 3 levels present, that is level 3.
    const uint32_t levelCount = tarnMipLevelCount(image.levels[0].width, image.levels[0].height);
    if (levelCount > image.levels.size()) {
        missingLevel(path, image.levels.size());
    }
    VkDeviceSize decodedBytes = 0;
    for (uint32_t level = 0; level < levelCount; ++level) {
        // Widening comes before the multiplication because 32768 x 32768 x 4 is 2^32, which no
        // longer fits in 32 bits.
        decodedBytes += VkDeviceSize{image.levels[level].width} * image.levels[level].height * 4;
    }
    // The size limit overrides even TarnBlockDecoding::Always; a larger chain is uploaded
    // compressed.
    const bool decode = decodedBytes <= tarnMaxDecodedTextureBytes &&
                        (decoding == TarnBlockDecoding::Always ||
                         (decoding == TarnBlockDecoding::WhereTheDeviceIsACpu && tarnDeviceIsACpu()));
    if (decode) {
        upload.imageFormat = VK_FORMAT_R8G8B8A8_SRGB;
    }
    // Levels packed one after the other: each level's size is a whole number of blocks (or texels), so every
    // offset stays a multiple of the block size, as copies into a compressed image require.
    VkDeviceSize total = 0;
    for (uint32_t level = 0; level < levelCount; ++level) {
        const DdsLevel& source = image.levels[level];
        // Decoded texels take 4 bytes each: an 8x8 chain gives sizes 256, 64, 16 and 4 at offsets
        // 0, 256, 320 and 336, 340 bytes in total.
        const VkDeviceSize size = decode ? VkDeviceSize{source.width} * source.height * 4 : source.size;
        upload.levels.push_back({{source.width, source.height}, total, size});
        total += size;
    }
    upload.buffer = tarnCreateHostCoherentBufferWithBackingMemory(
        total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    // Levels are decoded straight into the staging memory: a buffer in between would cost as many page
    // faults and copies again.
    const tarn::BackingMemory& memory = tarn::state().bufferTable.at(tarn::handleKey(upload.buffer));
    void* mapped = nullptr;
    // Mapping starts at the memory's offset 0, so bufferOffset is only right for a buffer bound
    // there. Nothing flushes the writes, so the memory has to be host coherent.
    tarn::throwOnFailure(vkMapMemory(tarn::state().device, memory.memory, 0, total, 0, &mapped),
                         "vk::Device::mapMemory");
    // Written once, front to back: huge pages take a fault per 2 MiB instead of per 4 KiB.
    adviseHugePages(mapped, total);
    for (uint32_t level = 0; level < levelCount; ++level) {
        const DdsLevel& source = image.levels[level];
        const uint8_t* bytes = image.bytes.data() + source.offset;
        uint8_t* destination = static_cast<uint8_t*>(mapped) + upload.levels[level].bufferOffset;
        if (decode) {
            // The decoder needs the file's own format, since upload.imageFormat already names the
            // RGBA8 result.
            decodeBlockCompressedLevel(image.format, source.width, source.height, bytes, destination);
        } else {
            std::memcpy(destination, bytes, upload.levels[level].size);
        }
    }
    vkUnmapMemory(tarn::state().device, memory.memory);
    return upload;
}

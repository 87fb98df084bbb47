#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "DdsReader.h"
#include "Diagnostics.h"
#include "FileInput.h"
#include "TarnInternal.h"

namespace {

// What the texture loading takes, for the messages that refuse the rest.
constexpr const char* takenFormats = "BC1, BC2 and BC3 (FourCC DXT1 to DXT5, or DXGI formats 71, 72, 74, 75, "
                                     "77 and 78), 8-bit RGBA and BGRA (32-bit masks, or "
                                     "DXGI formats 28, 29, 87 and 91) and 8-bit RGB and BGR (24-bit masks)";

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

// Whether the framework's device samples and uploads into images of `format` (none before initialisation).
bool deviceSamples(VkFormat format) {
    const tarn::FrameworkState& s = tarn::state();
    if (s.physicalDevice == VK_NULL_HANDLE) {
        return false;
    }
    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(s.physicalDevice, format, &properties);
    const VkFormatFeatureFlags needed = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                        VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT |
                                        VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    return (properties.optimalTilingFeatures & needed) == needed;
}

// Colour textures are sampled as sRGB whatever the file calls them. Three-byte texels go up as they are
// where the device samples them, else with a fourth, opaque byte.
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
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
        return VK_FORMAT_R8G8B8A8_SRGB;
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:
        return VK_FORMAT_B8G8R8A8_SRGB;
    case VK_FORMAT_R8G8B8_UNORM:
        return deviceSamples(VK_FORMAT_R8G8B8_SRGB) ? VK_FORMAT_R8G8B8_SRGB : VK_FORMAT_R8G8B8A8_SRGB;
    case VK_FORMAT_B8G8R8_UNORM:
        return deviceSamples(VK_FORMAT_B8G8R8_SRGB) ? VK_FORMAT_B8G8R8_SRGB : VK_FORMAT_B8G8R8A8_SRGB;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

bool threeBytesATexel(VkFormat format) {
    return format == VK_FORMAT_R8G8B8_UNORM || format == VK_FORMAT_B8G8R8_UNORM ||
           format == VK_FORMAT_R8G8B8_SRGB || format == VK_FORMAT_B8G8R8_SRGB;
}

// The file gives three bytes a texel and the image takes four.
bool widenedToFourBytes(VkFormat fileFormat, VkFormat uploaded) {
    return threeBytesATexel(fileFormat) && !threeBytesATexel(uploaded);
}

struct LevelRead {
    DdsImage image;
    TarnDdsImageInfo info;
};

// The largest 2D image the framework's device takes (16384 before initialisation, the common maximum).
uint32_t deviceImageLimit() {
    const auto properties = deviceProperties();
    return properties ? properties->limits.maxImageDimension2D : 16384;
}

[[noreturn]] void failToLoad(const char* path, const std::string& reason) {
    FATAL_ERROR(std::string("Unable to load DDS image file from path[") + path + "]: " + reason);
}

[[noreturn]] void unsupportedFormat(const char* path, const DdsImage& image) {
    FATAL_ERROR(std::string("Unable to load DDS image file [") + path +
                "] due to an unsupported format. It holds " + image.heldFormat + "; the program takes " +
                takenFormats + ".");
}

[[noreturn]] void missingLevel(const char* path, size_t level) {
    FATAL_ERROR("The specificed level[" + std::to_string(level) +
                "] is not available in the DDS image file at path[" + path +
                "]. Your are probably trying to load a level > 0 from a file which does not contain mipmap "
                "levels.");
}

// Reads the file once: a file that is not a DDS image the device can hold is refused; a pixel format the
// reader lacks leaves the levels' extents, so that a missing level is said before the format. Loading, the
// file is opened before anything is logged of it; one that cannot be (missing, unreadable, not a regular
// file) is refused in the framework's words, with the system's reason after them.
DdsImage readImage(const char* path, bool loading) {
    DdsImage image;
    std::string reason;
    bool opened = false;
    const auto logLoading = [&] {
        opened = true;
        if (loading) {
            LOG_INFO(std::string("Loading DDS image file from path[") + path + "]...");
        }
    };
    if (!readDdsFile(path, deviceImageLimit(), image, reason, logLoading) && !image.unsupportedFormat) {
        if (loading && !opened) {
            reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
            FATAL_ERROR(std::string("Unable to load file[") + path + "]. " + reason + ".");
        }
        failToLoad(path, reason);
    }
    return image;
}

// The level first, then the format, for every format.
LevelRead readLevel(const char* path, uint32_t level, bool loading = false) {
    LevelRead read;
    read.image = readImage(path, loading);
    if (level >= read.image.levels.size()) {
        missingLevel(path, level);
    }
    const DdsLevel& chosen = read.image.levels[level];
    read.info.extent = {chosen.width, chosen.height};
    read.info.imageFormat =
        read.image.unsupportedFormat ? VK_FORMAT_UNDEFINED : sampledFormatFor(read.image.format);
    if (read.info.imageFormat == VK_FORMAT_UNDEFINED) {
        unsupportedFormat(path, read.image);
    }
    return read;
}

// A BC1 block of three colours (its first endpoint not above the second) that uses index 3 has texels the
// format makes transparent; read as colour only, they draw black.
size_t transparentBc1Blocks(const DdsImage& image) {
    const DdsLevel& level = image.levels.front();
    size_t blocks = 0;
    for (size_t at = level.offset; at + 8 <= level.offset + level.size; at += 8) {
        const uint8_t* block = image.bytes.data() + at;
        const uint32_t first = block[0] | uint32_t{block[1]} << 8;
        const uint32_t second = block[2] | uint32_t{block[3]} << 8;
        const uint32_t indices =
            block[4] | uint32_t{block[5]} << 8 | uint32_t{block[6]} << 16 | uint32_t{block[7]} << 24;
        // Each index 3 is the two bits 11: both bits of one pair set.
        if (first <= second && (indices & (indices >> 1) & 0x55555555u) != 0) {
            ++blocks;
        }
    }
    return blocks;
}

// Copies one level's texels into the staging memory, widened to four bytes with an opaque fourth where
// the image takes four and the file gives three, or made opaque where the file gives no alpha.
void copyTexels(const DdsImage& image, const DdsLevel& source, VkFormat uploaded, uint8_t* destination) {
    const uint8_t* bytes = image.bytes.data() + source.offset;
    const size_t texels = size_t{source.width} * source.height;
    if (widenedToFourBytes(image.format, uploaded)) {
        for (size_t texel = 0; texel < texels; ++texel) {
            std::memcpy(destination + texel * 4, bytes + texel * 3, 3);
            destination[texel * 4 + 3] = 255;
        }
        return;
    }
    std::memcpy(destination, bytes, source.size);
    if (image.opaque) {
        for (size_t texel = 0; texel < texels; ++texel) {
            destination[texel * 4 + 3] = 255;
        }
    }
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

VkBuffer tarnLoadDdsImageLevelIntoHostCoherentBuffer(const char* path, uint32_t level) {
    const LevelRead read = readLevel(path, level, true);
    const DdsLevel& chosen = read.image.levels[level];
    VkBuffer buffer = tarnCreateHostCoherentBufferWithBackingMemory(
        chosen.size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    tarnCopyDataIntoHostCoherentBuffer(buffer, 0, read.image.bytes.data() + chosen.offset, chosen.size);
    return buffer;
}

TarnDdsUpload tarnLoadDdsImageIntoHostCoherentBuffer(const char* path, TarnBlockDecoding decoding) {
    const DdsImage image = readImage(path, true);
    TarnDdsUpload upload;
    upload.imageFormat = image.unsupportedFormat ? VK_FORMAT_UNDEFINED : sampledFormatFor(image.format);
    if (upload.imageFormat == VK_FORMAT_UNDEFINED) {
        unsupportedFormat(path, image);
    }
    // A file may stop its chain early (one level for a picture, or down to 4x4): the texture is made with
    // the levels the file holds, and sampled from those.
    const uint32_t fullChain = tarnMipLevelCount(image.levels[0].width, image.levels[0].height);
    const auto levelCount = static_cast<uint32_t>(std::min<size_t>(fullChain, image.levels.size()));
    if (levelCount < fullChain) {
        LOG_WARNING(std::string("The DDS image file [") + path + "] holds " + std::to_string(levelCount) +
                    " of the " + std::to_string(fullChain) + " mip levels of its " +
                    std::to_string(image.levels[0].width) + "x" + std::to_string(image.levels[0].height) +
                    " extent: the texture is sampled from those alone");
    }
    if (image.format == VK_FORMAT_BC1_RGB_UNORM_BLOCK || image.format == VK_FORMAT_BC1_RGB_SRGB_BLOCK) {
        if (const size_t blocks = transparentBc1Blocks(image); blocks > 0) {
            LOG_WARNING(std::string("The DDS image file [") + path +
                        "] is BC1 without alpha (no alpha flag, or "
                        "DX10 alpha mode opaque), yet " +
                        std::to_string(blocks) +
                        " blocks of its first level use BC1's transparent texels: they draw black. Export it "
                        "with 1-bit alpha to draw them as a cut-out");
        }
    }
    VkDeviceSize decodedBytes = 0;
    for (uint32_t level = 0; level < levelCount; ++level) {
        decodedBytes += VkDeviceSize{image.levels[level].width} * image.levels[level].height * 4;
    }
    const bool decode = isBlockCompressed(image.format) && decodedBytes <= tarnMaxDecodedTextureBytes &&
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
        const VkDeviceSize size = decode || widenedToFourBytes(image.format, upload.imageFormat)
                                      ? VkDeviceSize{source.width} * source.height * 4
                                      : source.size;
        upload.levels.push_back({{source.width, source.height}, total, size});
        total += size;
    }
    upload.buffer = tarnCreateHostCoherentBufferWithBackingMemory(
        total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    // Levels are decoded straight into the staging memory: a buffer in between would cost as many page
    // faults and copies again.
    const tarn::BackingMemory& memory = tarn::state().bufferTable.at(tarn::handleKey(upload.buffer));
    void* mapped = nullptr;
    tarn::throwOnFailure(vkMapMemory(tarn::state().device, memory.memory, 0, total, 0, &mapped),
                         "vk::Device::mapMemory");
    // Written once, front to back: huge pages take a fault per 2 MiB instead of per 4 KiB.
    adviseHugePages(mapped, total);
    for (uint32_t level = 0; level < levelCount; ++level) {
        const DdsLevel& source = image.levels[level];
        uint8_t* destination = static_cast<uint8_t*>(mapped) + upload.levels[level].bufferOffset;
        if (decode) {
            decodeBlockCompressedLevel(image.format, source.width, source.height,
                                       image.bytes.data() + source.offset, destination);
        } else {
            copyTexels(image, source, upload.imageFormat, destination);
        }
    }
    vkUnmapMemory(tarn::state().device, memory.memory);
    return upload;
}

/*
 * Turns the bytes of a DDS file into a description of one 2D texture: its Vulkan format, the
 * extent, offset and size of each mip level, and the bytes themselves. Reading from disk tests the
 * extent against a limit first, then hands the data to the parser, which also works alone on bytes
 * in memory. The parser checks the header, maps its pixel format or the DX10 header to a Vulkan
 * format, and accepts the levels only when they fit the data. A separate step expands one BC1, BC2
 * or BC3 level to RGBA bytes through libsquish.
 */
#include "DdsReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <squish.h>

#include "FileInput.h"

namespace {

// Packs the first character into the lowest byte, to match readU32 on a little-endian machine:
// 'D', 'X', 'T', '1' gives 0x31545844. Being constexpr, it can label the cases of a switch.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// The header's size without the four magic bytes before it, so pixel data starts at 128, or at 148
// when the DX10 header follows.
constexpr size_t headerSize = 124;
constexpr size_t dx10HeaderSize = 20;
constexpr uint32_t flagMipMapCount = 0x20000;
constexpr uint32_t flagDepth = 0x800000;
constexpr uint32_t pixelAlphaPixels = 0x1;
constexpr uint32_t pixelFourCC = 0x4;
constexpr uint32_t pixelRgb = 0x40;
constexpr uint32_t caps2Cubemap = 0x200;
constexpr uint32_t caps2Volume = 0x200000;
constexpr uint32_t dx10MiscTextureCube = 0x4;
constexpr uint32_t dx10AlphaModeOpaque = 3;
constexpr uint32_t maxExtent = 32768;

// Copies with memcpy because the offset need not be aligned for a uint32_t. Nothing is checked
// here: the caller must know that offset + 4 lies within the data.
uint32_t readU32(const std::vector<uint8_t>& data, size_t offset) {
    uint32_t value;
    std::memcpy(&value, data.data() + offset, sizeof value);
    return value;
}

// The members stand in the order of the file's fields, which parseDds relies on when it fills them
// by position.
struct PixelFormat {
    uint32_t flags, fourCC, bitCount, rMask, gMask, bMask, aMask;
};

std::string hex32(uint32_t value) {
    // Room for "0x", eight digits and the terminating zero.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Describes the pixel format for the error message, so that a user can tell what an unsupported
// file holds.
std::string heldFormatOf(const PixelFormat& pf) {
    if (pf.flags & pixelFourCC) {
        std::string code;
        for (int shift = 0; shift < 32; shift += 8) {
            const char c = static_cast<char>((pf.fourCC >> shift) & 0xff);
            code += (c >= 0x20 && c < 0x7f) ? c : '?';
        }
        return "FourCC '" + code + "'";
    }
    return std::to_string(pf.bitCount) + "-bit " + ((pf.flags & pixelRgb) ? "RGB" : "non-RGB") + " masks r " +
           hex32(pf.rMask) + " g " + hex32(pf.gMask) + " b " + hex32(pf.bMask) + " a " + hex32(pf.aMask);
}

// A 32-bit layout carries alpha where the file says so (the alpha flag and the top byte's mask).
bool hasAlphaByte(const PixelFormat& pf) {
    return (pf.flags & pixelAlphaPixels) && pf.aMask == 0xff000000u;
}

// Maps a header without the DX10 extension. A FourCC decides alone when its flag is set; otherwise
// bit count and colour masks must match a known layout exactly, and anything else is
// VK_FORMAT_UNDEFINED, which parseDds reports as unsupported.
VkFormat legacyFormat(const PixelFormat& pf) {
    if (pf.flags & pixelFourCC) {
        switch (pf.fourCC) {
        case fourCC('D', 'X', 'T', '1'):
            // Without the alpha flag a DXT1 file carries colour only.
            return (pf.flags & pixelAlphaPixels) ? VK_FORMAT_BC1_RGBA_UNORM_BLOCK
                                                 : VK_FORMAT_BC1_RGB_UNORM_BLOCK;
        // DXT2 and DXT4 share the block layouts of DXT3 and DXT5 and differ in colour
        // premultiplied by alpha, which the returned format does not tell.
        case fourCC('D', 'X', 'T', '2'):
        case fourCC('D', 'X', 'T', '3'):
            return VK_FORMAT_BC2_UNORM_BLOCK;
        case fourCC('D', 'X', 'T', '4'):
        case fourCC('D', 'X', 'T', '5'):
            return VK_FORMAT_BC3_UNORM_BLOCK;
        default:
            return VK_FORMAT_UNDEFINED;
        }
    }
    if (!(pf.flags & pixelRgb)) {
        return VK_FORMAT_UNDEFINED;
    }
    // Masks apply to the little-endian pixel value, so a red mask of 0xff means red is the first
    // byte in memory. The alpha mask plays no part here; parseDds records missing alpha in
    // image.opaque.
    if (pf.bitCount == 32 && pf.rMask == 0xff && pf.gMask == 0xff00 && pf.bMask == 0xff0000) {
        return VK_FORMAT_R8G8B8A8_UNORM;
    }
    if (pf.bitCount == 32 && pf.rMask == 0xff0000 && pf.gMask == 0xff00 && pf.bMask == 0xff) {
        return VK_FORMAT_B8G8R8A8_UNORM;
    }
    if (pf.bitCount == 24 && pf.rMask == 0xff0000 && pf.gMask == 0xff00 && pf.bMask == 0xff) {
        return VK_FORMAT_B8G8R8_UNORM;
    }
    if (pf.bitCount == 24 && pf.rMask == 0xff && pf.gMask == 0xff00 && pf.bMask == 0xff0000) {
        return VK_FORMAT_R8G8B8_UNORM;
    }
    if (pf.bitCount == 16 && pf.rMask == 0xf800 && pf.gMask == 0x07e0 && pf.bMask == 0x001f) {
        return VK_FORMAT_R5G6B5_UNORM_PACK16;
    }
    return VK_FORMAT_UNDEFINED;
}

// The alpha mode matters for BC1 alone, where Vulkan has separate formats with and without alpha.
VkFormat dx10Format(uint32_t dxgiFormat, uint32_t alphaMode) {
    const bool opaque = alphaMode == dx10AlphaModeOpaque;
    switch (dxgiFormat) {
    case 71:
        return opaque ? VK_FORMAT_BC1_RGB_UNORM_BLOCK : VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case 72:
        return opaque ? VK_FORMAT_BC1_RGB_SRGB_BLOCK : VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case 74:
        return VK_FORMAT_BC2_UNORM_BLOCK;
    case 75:
        return VK_FORMAT_BC2_SRGB_BLOCK;
    case 77:
        return VK_FORMAT_BC3_UNORM_BLOCK;
    case 78:
        return VK_FORMAT_BC3_SRGB_BLOCK;
    case 2:
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    case 10:
        return VK_FORMAT_R16G16B16A16_SFLOAT;
    case 24:
        return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case 28:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case 29:
        return VK_FORMAT_R8G8B8A8_SRGB;
    case 41:
        return VK_FORMAT_R32_SFLOAT;
    case 61:
        return VK_FORMAT_R8_UNORM;
    case 87:
        return VK_FORMAT_B8G8R8A8_UNORM;
    case 91:
        return VK_FORMAT_B8G8R8A8_SRGB;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

// Gives the bytes of a 4x4 block when blockCompressed comes back true, else of one pixel. An
// unknown format gives 0, so a format added to the mappings above must be added here too, or
// parseDds finds an empty mip chain and rejects the file.
size_t bytesPerBlockOrPixel(VkFormat format, bool& blockCompressed) {
    blockCompressed = true;
    switch (format) {
    case VK_FORMAT_BC1_RGB_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGB_SRGB_BLOCK:
    case VK_FORMAT_BC1_RGBA_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGBA_SRGB_BLOCK:
        return 8;
    case VK_FORMAT_BC2_UNORM_BLOCK:
    case VK_FORMAT_BC2_SRGB_BLOCK:
    case VK_FORMAT_BC3_UNORM_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK:
        return 16;
    default:
        break;
    }
    blockCompressed = false;
    switch (format) {
    case VK_FORMAT_R8_UNORM:
        return 1;
    case VK_FORMAT_R5G6B5_UNORM_PACK16:
        return 2;
    case VK_FORMAT_R8G8B8_UNORM:
    case VK_FORMAT_B8G8R8_UNORM:
        return 3;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
    case VK_FORMAT_R32_SFLOAT:
        return 4;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
        return 8;
    case VK_FORMAT_R32G32B32A32_SFLOAT:
        return 16;
    default:
        return 0;
    }
}

// Returns false so that a caller can store the reason and leave in one statement.
bool fail(std::string& error, const char* reason) {
    error = reason;
    return false;
}

} // namespace

bool isBlockCompressed(VkFormat format) {
    bool blockCompressed = false;
    bytesPerBlockOrPixel(format, blockCompressed);
    return blockCompressed;
}

// Compressed levels take whole blocks, so each side is rounded up to a multiple of four: 10x6 in
// BC1 is 3 x 2 blocks of 8 bytes, 48 bytes. The sum is widened to size_t before multiplying.
size_t ddsLevelSize(VkFormat format, uint32_t width, uint32_t height) {
    bool blockCompressed = false;
    const size_t unit = bytesPerBlockOrPixel(format, blockCompressed);
    if (blockCompressed) {
        return size_t(std::max(1u, (width + 3) / 4)) * std::max(1u, (height + 3) / 4) * unit;
    }
    return size_t(width) * height * unit;
}

bool parseDds(std::vector<uint8_t> data, DdsImage& image, std::string& error) {
    image = DdsImage{};
    // The size test comes first: it covers every fixed header field read below.
    if (data.size() < 4 + headerSize || readU32(data, 0) != fourCC('D', 'D', 'S', ' ')) {
        return fail(error, "not a DDS file or header cut off");
    }
    if (readU32(data, 4) != headerSize || readU32(data, 4 + 72) != 32) {
        return fail(error, "inconsistent header sizes");
    }
    const uint32_t flags = readU32(data, 8);
    const uint32_t height = readU32(data, 12);
    const uint32_t width = readU32(data, 16);
    const uint32_t depth = readU32(data, 24);
    const uint32_t mipMapCount = readU32(data, 28);
    const PixelFormat pf{readU32(data, 80), readU32(data, 84),  readU32(data, 88), readU32(data, 92),
                         readU32(data, 96), readU32(data, 100), readU32(data, 104)};
    const uint32_t caps2 = readU32(data, 112);
    // Zero must be refused before __builtin_clz, which is undefined for it. The upper bound keeps
    // the chain to 16 levels, so the shifts by level stay below 32.
    if (width == 0 || height == 0 || width > maxExtent || height > maxExtent) {
        return fail(error, "image extent is zero or too large");
    }
    // A depth of 1 is let through, as it is still a plain 2D image.
    if ((caps2 & caps2Volume) || ((flags & flagDepth) && depth > 1)) {
        return fail(error, "volume textures are not supported");
    }

    size_t dataOffset = 4 + headerSize;
    uint32_t faces = (caps2 & caps2Cubemap) ? 6 : 1;
    uint32_t layers = 1;
    VkFormat format;
    if ((pf.flags & pixelFourCC) && pf.fourCC == fourCC('D', 'X', '1', '0')) {
        if (data.size() < dataOffset + dx10HeaderSize) {
            return fail(error, "DX10 header cut off");
        }
        const uint32_t dxgiFormat = readU32(data, dataOffset);
        const uint32_t dimension = readU32(data, dataOffset + 4);
        const uint32_t miscFlag = readU32(data, dataOffset + 8);
        layers = readU32(data, dataOffset + 12);
        const uint32_t alphaMode = readU32(data, dataOffset + 16) & 0x7;
        if (dimension != 3) {
            return fail(error, "only 2D textures are supported");
        }
        if (layers == 0 || layers > 2048) {
            return fail(error, "invalid array size");
        }
        // The DX10 header's own cube flag replaces the answer taken from caps2.
        faces = (miscFlag & dx10MiscTextureCube) ? 6 : 1;
        format = dx10Format(dxgiFormat, alphaMode);
        image.heldFormat = "DXGI format " + std::to_string(dxgiFormat);
        dataOffset += dx10HeaderSize;
    } else {
        format = legacyFormat(pf);
        image.heldFormat = heldFormatOf(pf);
        // A 32-bit layout maps to a format with an alpha channel even when its fourth byte is not
        // alpha; this flag keeps the difference.
        image.opaque = pf.bitCount == 32 && !hasAlphaByte(pf);
    }
    // Every texture of the program is a single 2D image: a cube map or an array would be read as its first
    // face or layer without a word.
    if (faces > 1) {
        return fail(error, "cube maps are not supported");
    }
    if (layers > 1) {
        return fail(error, "texture arrays are not supported");
    }
    // The number of halvings down to 1x1, plus one: for 256x64, clz(256) is 23, so up to 9 levels.
    const uint32_t fullChain = 32 - static_cast<uint32_t>(__builtin_clz(std::max(width, height)));
    // The count holds only when its flag is set; without the flag, or with a count of zero, the
    // file has one level.
    const uint32_t levelCount = ((flags & flagMipMapCount) && mipMapCount > 0) ? mipMapCount : 1;
    if (levelCount > fullChain) {
        return fail(error, "more mip levels than the extent allows");
    }
    if (format == VK_FORMAT_UNDEFINED) {
        // The levels' extents still tell which levels the file has.
        for (uint32_t level = 0; level < levelCount; ++level) {
            // Offset and size stay 0, since neither can be worked out without a known format.
            image.levels.push_back({std::max(1u, width >> level), std::max(1u, height >> level), 0, 0});
        }
        image.unsupportedFormat = true;
        error = "its pixel format (" + image.heldFormat + ") is not one this reader knows";
        return false;
    }
    size_t chainSize = 0;
    for (uint32_t level = 0; level < levelCount; ++level) {
        const uint32_t w = std::max(1u, width >> level);
        const uint32_t h = std::max(1u, height >> level);
        const size_t size = ddsLevelSize(format, w, h);
        // Offsets count from the start of the file, headers included, because image.bytes keeps
        // the whole file. An 8x8 BC1 chain of four levels takes 32, 8, 8 and 8 bytes, at 128, 160,
        // 168 and 176.
        image.levels.push_back({w, h, dataOffset + chainSize, size});
        chainSize += size;
    }
    // Cannot wrap below zero: both header lengths were checked against the data before dataOffset
    // passed them.
    const size_t available = data.size() - dataOffset;
    // Dividing the available bytes avoids a product that could overflow. Bytes left over after the
    // chain are accepted.
    if (chainSize == 0 || chainSize > available / (size_t(faces) * layers)) {
        image.levels.clear();
        return fail(error, "the mip chain does not fit the file size");
    }
    image.format = format;
    image.bytes = std::move(data);
    return true;
}

bool readDdsFile(const std::string& path, uint32_t largestSide, DdsImage& image, std::string& error,
                 const std::function<void()>& opened) {
    image = DdsImage{};
    std::vector<uint8_t> data;
    // The extent is checked from the header, before the rest of the same open file is read.
    const auto checkExtent = [largestSide, &opened](const std::vector<uint8_t>& start, std::string& reason) {
        // Runs before the header is judged, so the caller hears of the opening even when the file
        // is then rejected. An empty function is allowed.
        if (opened) {
            opened();
        }
        if (start.size() < 4 + headerSize || readU32(start, 0) != fourCC('D', 'D', 'S', ' ')) {
            return fail(reason, "not a DDS file or header cut off");
        }
        const uint32_t height = readU32(start, 12);
        const uint32_t width = readU32(start, 16);
        // Only the upper limit is tested here; a zero extent passes and is refused by parseDds.
        if (width > largestSide || height > largestSide) {
            reason = "its extent " + std::to_string(width) + "x" + std::to_string(height) +
                     " exceeds the device's limit of " + std::to_string(largestSide);
            return false;
        }
        return true;
    };
    if (!readRegularFileCheckingStart(path, maxDdsFileBytes, 4 + headerSize, checkExtent, data, error)) {
        return false;
    }
    return parseDds(std::move(data), image, error);
}

namespace {} // namespace

// Writes width x height x 4 bytes to rgba, and reads as many bytes from blocks as ddsLevelSize
// gives for the same format and extent; the caller provides both. Formats other than BC1 to BC3
// return false with rgba untouched.
bool decodeBlockCompressedLevel(VkFormat format, uint32_t width, uint32_t height, const uint8_t* blocks,
                                uint8_t* rgba) {
    int kind = 0;
    bool opaque = false;
    switch (format) {
    // sRGB and UNORM share a case because the stored values are unpacked as they are, with no
    // conversion to linear.
    case VK_FORMAT_BC1_RGB_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGB_SRGB_BLOCK:
        kind = squish::kDxt1, opaque = true;
        break;
    case VK_FORMAT_BC1_RGBA_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGBA_SRGB_BLOCK:
        kind = squish::kDxt1;
        break;
    case VK_FORMAT_BC2_UNORM_BLOCK:
    case VK_FORMAT_BC2_SRGB_BLOCK:
        kind = squish::kDxt3;
        break;
    case VK_FORMAT_BC3_UNORM_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK:
        kind = squish::kDxt5;
        break;
    default:
        return false;
    }
    squish::DecompressImage(rgba, static_cast<int>(width), static_cast<int>(height), blocks, kind);
    // libsquish gives a three-colour block's fourth colour no alpha; BC1 without alpha draws it opaque black.
    if (opaque) {
        // Widened to size_t so that the texel count is not computed in 32 bits.
        for (size_t texel = 0; texel < size_t{width} * height; ++texel) {
            rgba[texel * 4 + 3] = 255;
        }
    }
    return true;
}

/*
 * Turns the bytes of a DDS texture into a Vulkan format and a table of mip levels, and unpacks
 * BC1, BC2 and BC3 blocks into RGBA. readDdsFile tests the extent on the start of the file through
 * a callback, then moves the whole content into parseDds. That function validates the headers,
 * takes the format from the legacy masks or the DX10 extension, and lays the levels end to end
 * with ddsLevelSize. Decoding is a separate step on one level's blocks, and no state is kept
 * between calls.
 */
#include "DdsReader.h"

#include <algorithm>
#include <cstring>

#include "FileInput.h"

namespace {

// The first character lands in the lowest byte, as in a little-endian read of the file:
// 'D','D','S',' ' gives 0x20534444. Going through uint8_t keeps a negative char from spreading its
// sign bits.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// Does not count the four magic bytes before it, so pixel data starts at 128, or at 148 behind the
// DX10 extension.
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
// Keeps the size arithmetic small: 32768 x 32768 texels of 16 bytes is 2^34, which a 64-bit size_t
// holds easily.
constexpr uint32_t maxExtent = 32768;

// Does no bounds check: the caller must already know that offset + 4 lies within the data. The
// copy avoids an unaligned read, and the value comes out in the host's byte order.
uint32_t readU32(const std::vector<uint8_t>& data, size_t offset) {
    uint32_t value;
    std::memcpy(&value, data.data() + offset, sizeof value);
    return value;
}

// The field order must follow the seven consecutive header words from offset 80, since parseDds
// fills this by position.
struct PixelFormat {
    uint32_t flags, fourCC, bitCount, rMask, gMask, bMask, aMask;
};

// A FourCC takes precedence over the masks, and an unknown one does not fall back to them. Results
// are UNORM throughout, as the legacy header does not state sRGB.
VkFormat legacyFormat(const PixelFormat& pf) {
    if (pf.flags & pixelFourCC) {
        switch (pf.fourCC) {
        case fourCC('D', 'X', 'T', '1'):
            // Without the alpha flag a DXT1 file carries colour only.
            return (pf.flags & pixelAlphaPixels) ? VK_FORMAT_BC1_RGBA_UNORM_BLOCK
                                                 : VK_FORMAT_BC1_RGB_UNORM_BLOCK;
        // DXT2 and DXT4 have the block layouts of DXT3 and DXT5 and differ only in premultiplied
        // alpha, a distinction that is lost here.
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
    // Masks apply to a little-endian pixel value, so 0xff is the first byte in memory: red there
    // means RGBA order, while red at 0xff0000 means BGRA.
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

// The alpha mode matters for BC1 alone, where it decides whether the black entry of a three-colour
// block is transparent or opaque.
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
    // DXGI names the components from the lowest bits and Vulkan's packed formats from the highest,
    // so the names run in opposite directions for the same layout.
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

// A format returned by legacyFormat or dx10Format needs a case here too: otherwise its size is 0
// and parseDds refuses the file as not fitting its mip chain.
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

bool fail(std::string& error, const char* reason) {
    error = reason;
    return false;
}

} // namespace

size_t ddsLevelSize(VkFormat format, uint32_t width, uint32_t height) {
    bool blockCompressed = false;
    const size_t unit = bytesPerBlockOrPixel(format, blockCompressed);
    if (blockCompressed) {
        // Partial blocks are stored whole: a 5x3 BC1 level takes 2 x 1 blocks of 8 bytes, 16 in
        // all, and a 1x1 level still takes 8.
        return size_t(std::max(1u, (width + 3) / 4)) * std::max(1u, (height + 3) / 4) * unit;
    }
    return size_t(width) * height * unit;
}

// Takes the data by value so that a successful parse can move it into the image. After a failure
// the image has no levels, no bytes and an undefined format; only unsupportedFormat may be set.
bool parseDds(std::vector<uint8_t> data, DdsImage& image, std::string& error) {
    image = DdsImage{};
    if (data.size() < 4 + headerSize || readU32(data, 0) != fourCC('D', 'D', 'S', ' ')) {
        return fail(error, "not a DDS file or header cut off");
    }
    // Offsets count from the start of the file, hence the 4 for the magic. The second word is the
    // pixel format's own size, just ahead of the fields read from 80 on.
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
    if (width == 0 || height == 0 || width > maxExtent || height > maxExtent) {
        return fail(error, "image extent is zero or too large");
    }
    // A depth of 0 or 1 passes even with the depth flag set, as long as the volume bit is clear.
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
        faces = (miscFlag & dx10MiscTextureCube) ? 6 : 1;
        format = dx10Format(dxgiFormat, alphaMode);
        dataOffset += dx10HeaderSize;
    } else {
        format = legacyFormat(pf);
    }
    // Every texture of the program is a single 2D image: a cube map or an array would be read as its first
    // face or layer without a word.
    if (faces > 1) {
        return fail(error, "cube maps are not supported");
    }
    if (layers > 1) {
        return fail(error, "texture arrays are not supported");
    }
    // Set only at this point, so a caller can tell a readable header with an unknown layout from a
    // damaged file.
    if (format == VK_FORMAT_UNDEFINED) {
        image.unsupportedFormat = true;
        return fail(error, "unrecognised pixel format");
    }

    // Counts the bits of the longer side: 256x64 gives 32 - 23 = 9 levels, from 256 down to 1.
    // __builtin_clz is undefined for 0, which the extent check has ruled out.
    const uint32_t fullChain = 32 - static_cast<uint32_t>(__builtin_clz(std::max(width, height)));
    const uint32_t levelCount = ((flags & flagMipMapCount) && mipMapCount > 0) ? mipMapCount : 1;
    // Besides refusing impossible chains, this bound keeps the shifts by `level` below far under
    // 32.
    if (levelCount > fullChain) {
        return fail(error, "more mip levels than the extent allows");
    }
    size_t chainSize = 0;
    for (uint32_t level = 0; level < levelCount; ++level) {
        // A side that reaches 1 stays there while the other keeps halving: 8x2 is followed by 4x1,
        // 2x1 and 1x1.
        const uint32_t w = std::max(1u, width >> level);
        const uint32_t h = std::max(1u, height >> level);
        const size_t size = ddsLevelSize(format, w, h);
        image.levels.push_back({w, h, dataOffset + chainSize, size});
        chainSize += size;
    }
    // Cannot wrap, because the header checks above guarantee that the data reaches at least to
    // dataOffset.
    const size_t available = data.size() - dataOffset;
    // Dividing the available bytes avoids an overflow that multiplying the chain could cause.
    // Extra bytes after the chain are accepted.
    if (chainSize == 0 || chainSize > available / (size_t(faces) * layers)) {
        image.levels.clear();
        return fail(error, "the mip chain does not fit the file size");
    }
    image.format = format;
    image.bytes = std::move(data);
    return true;
}

bool readDdsFile(const std::string& path, uint32_t largestSide, DdsImage& image, std::string& error) {
    image = DdsImage{};
    std::vector<uint8_t> data;
    // The extent is checked from the header, before the rest of the same open file is read.
    const auto checkExtent = [largestSide](const std::vector<uint8_t>& start, std::string& reason) {
        // Checks the length itself before reading any word, so a short file gets a reason instead
        // of a read past its end.
        if (start.size() < 4 + headerSize || readU32(start, 0) != fourCC('D', 'D', 'S', ' ')) {
            return fail(reason, "not a DDS file or header cut off");
        }
        const uint32_t height = readU32(start, 12);
        const uint32_t width = readU32(start, 16);
        // Only the upper limit is tested at this stage; zero extents and the other header fields
        // are left to parseDds.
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

namespace {

// The four colours of a BC1-style colour block; `alphaMode` when c0 <= c1 gives the three-colour mode with a
// transparent black fourth entry (BC1 with alpha; BC2 and BC3 always use four colours).
void blockColours(const uint8_t* block, bool threeColourMode, bool transparentBlack, uint8_t colours[4][4]) {
    const uint32_t c0 = block[0] | (block[1] << 8);
    const uint32_t c1 = block[2] | (block[3] << 8);
    // Widens 5:6:5 to eight bits by repeating the top bits at the bottom, so both ends of the
    // range are exact: 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
    const auto expand = [](uint32_t c, uint8_t out[4]) {
        const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
        out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
        out[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
        out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
        out[3] = 255;
    };
    expand(c0, colours[0]);
    expand(c1, colours[1]);
    // The order of the raw 16-bit endpoints selects the mode, so they are compared before
    // widening. Equal endpoints count as three-colour.
    const bool fourColours = !threeColourMode || c0 > c1;
    for (int k = 0; k < 3; ++k) {
        const uint32_t a = colours[0][k], b = colours[1][k];
        // For endpoints 255 and 0, four-colour mode gives 170 and 85, three-colour mode 127 and 0.
        colours[2][k] = static_cast<uint8_t>(fourColours ? (2 * a + b) / 3 : (a + b) / 2);
        colours[3][k] = static_cast<uint8_t>(fourColours ? (a + 2 * b) / 3 : 0);
    }
    colours[2][3] = 255;
    colours[3][3] = fourColours || !transparentBlack ? 255 : 0;
}

// The eight alphas of a BC3 alpha block.
void blockAlphas(const uint8_t* block, uint8_t alphas[8]) {
    const uint32_t a0 = block[0], a1 = block[1];
    alphas[0] = static_cast<uint8_t>(a0);
    alphas[1] = static_cast<uint8_t>(a1);
    // The weights sum to 7 or 5. With 255 and 0, code 2 gives 1530 / 7 = 218; with 0 and 255 it
    // gives 255 / 5 = 51, and codes 6 and 7 become the fixed 0 and 255.
    for (uint32_t code = 2; code < 8; ++code) {
        if (a0 > a1) {
            alphas[code] = static_cast<uint8_t>((a0 * (8 - code) + a1 * (code - 1)) / 7);
        } else if (code < 6) {
            alphas[code] = static_cast<uint8_t>((a0 * (6 - code) + a1 * (code - 1)) / 5);
        } else {
            alphas[code] = code == 6 ? 0 : 255;
        }
    }
}

} // namespace

// The caller must supply ddsLevelSize bytes of blocks and room for width x height x 4 bytes of
// output; neither is checked. sRGB formats decode like their UNORM twins, so their values stay
// sRGB-encoded.
bool decodeBlockCompressedLevel(VkFormat format, uint32_t width, uint32_t height, const uint8_t* blocks,
                                uint8_t* rgba) {
    bool threeColourMode = false, transparentBlack = false;
    size_t blockBytes = 16;
    int alphaKind = 0; // 0 none, 2 explicit 4-bit (BC2), 3 interpolated (BC3)
    switch (format) {
    case VK_FORMAT_BC1_RGB_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGB_SRGB_BLOCK:
        threeColourMode = true, blockBytes = 8;
        break;
    case VK_FORMAT_BC1_RGBA_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGBA_SRGB_BLOCK:
        threeColourMode = true, transparentBlack = true, blockBytes = 8;
        break;
    case VK_FORMAT_BC2_UNORM_BLOCK:
    case VK_FORMAT_BC2_SRGB_BLOCK:
        alphaKind = 2;
        break;
    case VK_FORMAT_BC3_UNORM_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK:
        alphaKind = 3;
        break;
    default:
        return false;
    }
    // Must round as ddsLevelSize does, or blocks would be read from the wrong place.
    const uint32_t blocksWide = std::max(1u, (width + 3) / 4);
    const uint32_t blocksHigh = std::max(1u, (height + 3) / 4);
    for (uint32_t by = 0; by < blocksHigh; ++by) {
        for (uint32_t bx = 0; bx < blocksWide; ++bx) {
            const uint8_t* block = blocks + (size_t(by) * blocksWide + bx) * blockBytes;
            // A 16-byte block holds its alpha in the first half and its colours in the second; a
            // BC1 block is colours only.
            const uint8_t* colourBlock = block + (blockBytes == 16 ? 8 : 0);
            uint8_t colours[4][4];
            blockColours(colourBlock, threeColourMode, transparentBlack, colours);
            uint8_t alphas[8];
            uint64_t alphaBits = 0;
            if (alphaKind == 3) {
                blockAlphas(block, alphas);
                // Gathers the 48 bits of three-bit codes behind the two alpha endpoints, with
                // texel 0 in the lowest bits.
                for (int i = 0; i < 6; ++i) {
                    alphaBits |= uint64_t(block[2 + i]) << (8 * i);
                }
            }
            const uint32_t colourBits = colourBlock[4] | (colourBlock[5] << 8) | (colourBlock[6] << 16) |
                                        (uint32_t(colourBlock[7]) << 24);
            for (uint32_t y = 0; y < 4; ++y) {
                for (uint32_t x = 0; x < 4; ++x) {
                    const uint32_t px = bx * 4 + x, py = by * 4 + y;
                    // Drops the padding of edge blocks: in a 5x3 level the second block supplies
                    // only column 4, and row 3 is skipped. Without this, writes would spill into
                    // the next row or past the buffer.
                    if (px >= width || py >= height) {
                        continue;
                    }
                    const uint32_t texel = y * 4 + x;
                    uint8_t* out = rgba + (size_t(py) * width + px) * 4;
                    // Copies the palette's alpha as well, which is final for BC1; the branches
                    // below overwrite it for BC2 and BC3.
                    std::memcpy(out, colours[(colourBits >> (2 * texel)) & 3], 4);
                    if (alphaKind == 2) {
                        // Two texels share a byte, low half first: texel 5 is the high half of
                        // byte 2. Multiplying by 17 stretches 0..15 to 0..255, so 8 becomes 136.
                        const uint32_t nibble = (block[texel / 2] >> (4 * (texel % 2))) & 15;
                        out[3] = static_cast<uint8_t>(nibble * 17);
                    } else if (alphaKind == 3) {
                        out[3] = alphas[(alphaBits >> (3 * texel)) & 7];
                    }
                }
            }
        }
    }
    return true;
}

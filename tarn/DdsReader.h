#pragma once
// A small reader for DDS texture files: the legacy header (FourCC DXT1..DXT5 and RGBA bit masks) and the
// DX10 extension header. It reports the format in Vulkan's numbering and every mip level's extent, byte
// size and offset of the first layer and face, and rejects files whose header or size is inconsistent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

struct DdsLevel {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t offset = 0; // from the start of the file
    size_t size = 0;
};

struct DdsImage {
    VkFormat format = VK_FORMAT_UNDEFINED; // VK_FORMAT_UNDEFINED: a layout this reader does not know
    // Of the first array layer and face. For a pixel format this reader lacks, the extents the header gives
    // each level, without offsets or sizes.
    std::vector<DdsLevel> levels;
    std::vector<uint8_t> bytes;     // the whole file
    bool unsupportedFormat = false; // set when parsing stopped at a pixel format this reader lacks
    // What the header says the pixels are, in its own terms: "FourCC 'DXT1'", "DXGI format 98", "32-bit RGB
    // masks r 0x00ff0000 g 0x0000ff00 b 0x000000ff a 0x00000000".
    std::string heldFormat;
    // A 32-bit format whose fourth byte the file does not give as alpha (no alpha flag or mask): opaque.
    bool opaque = false;
};

// Parses a DDS file held in memory. Returns false, with a reason in `error`, when the data is not a
// consistent DDS file; never reads outside `data`.
bool parseDds(std::vector<uint8_t> data, DdsImage& image, std::string& error);

// Reads and parses a regular file of at most maxDdsFileBytes, through one open: what is parsed is what was
// read. A level-0 extent beyond `largestSide` is refused from the header, before the data is read. Returns
// false, with a reason, when the file cannot be read or parsed.
// `opened`, when given, runs once the file is open, before anything of it is read: a failure before it is
// the open's.
bool readDdsFile(const std::string& path, uint32_t largestSide, DdsImage& image, std::string& error,
                 const std::function<void()>& opened = nullptr);

// Decodes one level of BC1, BC2 or BC3 blocks (`width` x `height` texels, blocks of 4 x 4) into RGBA, four
// bytes a texel, rows from the top, by libsquish: the colour endpoints are widened by bit replication and the
// in-between colours and alphas are integer divisions of weighted sums, as a software device decodes them
// when it samples. BC1 without alpha is opaque. Returns false for other formats.
bool decodeBlockCompressedLevel(VkFormat format, uint32_t width, uint32_t height, const uint8_t* blocks,
                                uint8_t* rgba);

// Whether `format` is one of BC1, BC2 and BC3 (blocks of 4 x 4 texels).
bool isBlockCompressed(VkFormat format);

// Bytes of one level of `format` at the given extent; 0 for formats this reader cannot size.
size_t ddsLevelSize(VkFormat format, uint32_t width, uint32_t height);

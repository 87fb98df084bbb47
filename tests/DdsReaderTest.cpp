/*
 * Builds small DDS files in memory, writes them to a temporary directory and checks what the
 * reader reports for them: format, extent, or the exact fatal message. A fixture describes the
 * header and makeDds turns it into bytes, which some tests then cut or patch to make a damaged
 * file. The later tests call parseDds and decodeBlockCompressedLevel directly, without a file, to
 * check level offsets and decoded texels. Filler level data is enough except in the decoding test,
 * where each block is written by hand.
 */
#include <algorithm>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "DdsReader.h"
#include "DdsWriter.h"
#include "Diagnostics.h"
#include "Tarn.h"
#include "TestSupport.h"

namespace {

// Writes the fixture under the given name and returns its full path. The file lasts as long as the
// caller's TemporaryDirectory, so names must differ within one test.
std::string writeFixture(const TemporaryDirectory& directory, const std::string& name,
                         const DdsFixture& fixture) {
    const auto path = directory.path / name;
    const std::vector<uint8_t> bytes = makeDds(fixture);
    writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path.string();
}

// Sizes the data to match the mip chain exactly, so the file is valid until a test changes it.
// blockBytes is 8 for BC1 and 16 for BC2 and BC3. The format stays at the default DXT1 unless the
// caller sets another to suit.
DdsFixture blockFixture(uint32_t width, uint32_t height, uint32_t levels, size_t blockBytes) {
    DdsFixture f;
    f.width = width;
    f.height = height;
    f.mipCount = levels;
    f.dataBytes = blockChainBytes(width, height, levels, blockBytes);
    return f;
}

} // namespace

TEST(DdsAccess, EveryAcceptedFormatMapsToItsSrgbForm) {
    TemporaryDirectory directory;
    struct Case {
        bool dx10;
        // Holds a fourCC for legacy headers and a DXGI format number when dx10 is true.
        uint32_t code;
        uint32_t flags;
        uint32_t alphaMode;
        size_t blockBytes;
        VkFormat expected;
    };
    const Case cases[] = {
        {false, 0x31545844, 0x4, 0, 8, VK_FORMAT_BC1_RGB_SRGB_BLOCK},  // DXT1, colour only
        {false, 0x31545844, 0x5, 0, 8, VK_FORMAT_BC1_RGBA_SRGB_BLOCK}, // DXT1 with alpha
        {false, 0x33545844, 0x4, 0, 16, VK_FORMAT_BC2_SRGB_BLOCK},     // DXT3
        {false, 0x35545844, 0x4, 0, 16, VK_FORMAT_BC3_SRGB_BLOCK},     // DXT5
        {true, 71, 0, 3, 8, VK_FORMAT_BC1_RGB_SRGB_BLOCK},             // BC1 unorm, opaque
        {true, 72, 0, 3, 8, VK_FORMAT_BC1_RGB_SRGB_BLOCK},             // BC1 srgb, opaque
        {true, 71, 0, 0, 8, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
        {true, 72, 0, 1, 8, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
        {true, 74, 0, 0, 16, VK_FORMAT_BC2_SRGB_BLOCK},
        {true, 75, 0, 0, 16, VK_FORMAT_BC2_SRGB_BLOCK},
        {true, 77, 0, 0, 16, VK_FORMAT_BC3_SRGB_BLOCK},
        {true, 78, 0, 0, 16, VK_FORMAT_BC3_SRGB_BLOCK},
    };
    int n = 0;
    for (const Case& c : cases) {
        // 512 halves nine times to reach 1, so ten levels are the full chain.
        DdsFixture f = blockFixture(512, 256, 10, c.blockBytes);
        f.dx10 = c.dx10;
        // The code goes into both fields because makeDds uses just one of them: with dx10 set it
        // writes the DX10 marker in place of the fourCC, otherwise it leaves the DXGI number out.
        f.fourCC = c.code;
        f.dxgiFormat = c.code;
        f.pixelFlags = c.flags;
        f.alphaMode = c.alphaMode;
        const std::string path = writeFixture(directory, "f" + std::to_string(n++) + ".dds", f);
        // n was already advanced for the file name, so a failure that prints 1 concerns f0.dds.
        EXPECT_EQ(tarnGetDdsImageInfo(path.c_str()).imageFormat, c.expected) << n;
        // Level 3 halves the extent three times: 512 / 8 = 64 and 256 / 8 = 32.
        const TarnDdsImageInfo level3 = tarnGetDdsImageLevelInfo(path.c_str(), 3);
        EXPECT_EQ(level3.extent.width, 64u);
        EXPECT_EQ(level3.extent.height, 32u);
    }
}

TEST(DdsAccess, LevelAndFormatChecksInTheirOrder) {
    TemporaryDirectory directory;
    const std::string single = writeFixture(directory, "single.dds", blockFixture(8, 8, 1, 8));
    EXPECT_EQ(tarnGetDdsImageLevelInfo(single.c_str(), 0).extent.width, 8u);
    // rfind with position 0 returns 0 only if the message starts with this text, so the rest of it
    // is left open. The spelling has to match the message as it is.
    EXPECT_EQ(fatalMessage([&] {
                  tarnGetDdsImageLevelInfo(single.c_str(), 1);
              }).rfind("The specificed level[1]", 0),
              0u);

    DdsFixture rgba;
    // Bit 0x4, which marks the fourCC as valid, is absent, so the fixture's default "DXT1" does
    // not count and the masks describe the pixels.
    rgba.pixelFlags = 0x41;
    rgba.rgbBits = 32;
    rgba.rMask = 0xff;
    rgba.gMask = 0xff00;
    rgba.bMask = 0xff0000;
    rgba.aMask = 0xff000000;
    rgba.dataBytes = 4 * 4 * 4;
    const std::string uncompressed = writeFixture(directory, "rgba.dds", rgba);
    EXPECT_EQ(fatalMessage([&] { tarnGetDdsImageInfo(uncompressed.c_str()); }),
              "Unable to load DDS image file [" + uncompressed + "] due to an unsupported format.");
    // This file has both faults, one level and an unsupported format. The level message shows that
    // the level is checked first.
    EXPECT_EQ(fatalMessage([&] {
                  tarnGetDdsImageLevelInfo(uncompressed.c_str(), 2);
              }).rfind("The specificed level[2]", 0),
              0u);
    EXPECT_EQ(fatalMessage([] { tarnGetDdsImageInfo("/no/such.dds"); }),
              "Unable to load DDS image file from path[/no/such.dds]: it cannot be opened (No such file or "
              "directory)");
}

TEST(DdsAccess, ValidFilesInFormatsTheReaderLacksAreUnsupported) {
    TemporaryDirectory directory;
    // The sizes in these three fixtures are right, 256 bytes each for 16x16, so the format is the
    // one thing left to object to.
    DdsFixture bc7 = blockFixture(16, 16, 1, 16);
    bc7.dx10 = true;
    bc7.dxgiFormat = 98;
    DdsFixture ati2 = blockFixture(16, 16, 1, 16);
    ati2.fourCC = 0x32495441; // "ATI2"
    DdsFixture luminance;
    luminance.width = luminance.height = 16;
    luminance.pixelFlags = 0x20000; // luminance
    luminance.rgbBits = 8;
    luminance.rMask = 0xff;
    luminance.dataBytes = 256;
    for (const auto& [name, fixture] :
         {std::pair{"bc7.dds", bc7}, {"ati2.dds", ati2}, {"l8.dds", luminance}}) {
        const std::string path = writeFixture(directory, name, fixture);
        EXPECT_EQ(fatalMessage([&] { tarnGetDdsImageInfo(path.c_str()); }),
                  "Unable to load DDS image file [" + path + "] due to an unsupported format.");
    }
}

TEST(DdsAccess, CorruptFilesAreRejectedWithoutReadingPastTheData) {
    TemporaryDirectory directory;
    // The base file has 128 header bytes and levels of 128, 32, 8, 8 and 8 bytes, 312 in all. The
    // cases below each spoil it, or a similar file, in one way.
    const std::vector<uint8_t> good = makeDds(blockFixture(16, 16, 5, 8));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"truncated-header", std::vector<uint8_t>(good.begin(), good.begin() + 60)});
    cases.push_back({"truncated-level", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    DdsFixture tooManyLevels = blockFixture(16, 16, 5, 8);
    // A 16x16 image has five levels at most. The count is rejected before the data size, which no
    // longer fits either.
    tooManyLevels.mipCount = 9;
    cases.push_back({"too-many-levels", makeDds(tooManyLevels)});
    DdsFixture shortChain = blockFixture(16, 16, 5, 8);
    // The header still promises five levels, but the data holds 160 bytes, enough for the first
    // two.
    shortChain.dataBytes = blockChainBytes(16, 16, 2, 8);
    cases.push_back({"short-chain", makeDds(shortChain)});
    DdsFixture zero = blockFixture(16, 16, 1, 8);
    zero.width = 0;
    cases.push_back({"zero-size", makeDds(zero)});
    DdsFixture dx10 = blockFixture(16, 16, 1, 8);
    dx10.dx10 = true;
    dx10.dxgiFormat = 71;
    std::vector<uint8_t> dx10Bytes = makeDds(dx10);
    // Keeps the magic number, the main header and 10 of the 20 bytes of the DX10 header.
    dx10Bytes.resize(4 + 124 + 10);
    cases.push_back({"dx10-cut", dx10Bytes});
    cases.push_back({"empty", {}});
    // Larger than any device takes: refused from the header, before the (absent) data is read.
    DdsFixture huge = blockFixture(16, 16, 1, 8);
    huge.width = huge.height = 20000;
    cases.push_back({"huge", makeDds(huge)});
    // Cube maps, arrays and volumes would be read as their first face, layer or slice.
    const auto withU32 = [](std::vector<uint8_t> bytes, size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        }
        return bytes;
    };
    // Offset 112 is the word after the 0x1000 capability word, which makeDds leaves at 0. In the
    // DDS layout it carries the cube map and volume bits.
    cases.push_back({"cube-map", withU32(good, 112, 0x200 | 0xFC00)});
    cases.push_back({"volume", withU32(good, 112, 0x200000)});
    DdsFixture dx10Texture = blockFixture(16, 16, 5, 8);
    dx10Texture.dx10 = true;
    dx10Texture.dxgiFormat = 71;
    // The DX10 header starts at byte 128. Its third word, at +8, holds the cube flag and its
    // fourth, at +12, the array size that the next case raises to 4.
    cases.push_back({"dx10-cube", withU32(makeDds(dx10Texture), 4 + 124 + 8, 0x4)});
    cases.push_back({"dx10-array", withU32(makeDds(dx10Texture), 4 + 124 + 12, 4)});
    // Matched to the cases by position, so a case added above needs its reason at the same place
    // here.
    const char* reasons[] = {"not a DDS file or header cut off",
                             "the mip chain does not fit the file size",
                             "more mip levels than the extent allows",
                             "the mip chain does not fit the file size",
                             "image extent is zero or too large",
                             "DX10 header cut off",
                             "not a DDS file or header cut off",
                             "its extent 20000x20000 exceeds the device's limit of 16384",
                             "cube maps are not supported",
                             "volume textures are not supported",
                             "cube maps are not supported",
                             "texture arrays are not supported"};
    // Stops the test on a mismatch, before the loop could read past the end of the reasons.
    ASSERT_EQ(std::size(reasons), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto path = (directory.path / cases[i].name).string();
        writeFile(path, std::string(cases[i].bytes.begin(), cases[i].bytes.end()));
        EXPECT_EQ(fatalMessage([&] { tarnGetDdsImageInfo(path.c_str()); }),
                  "Unable to load DDS image file from path[" + path + "]: " + reasons[i])
            << cases[i].name;
    }
}

TEST(DdsAccess, OnlyRegularFilesAreRead) {
    TemporaryDirectory directory;
    const std::string fifo = (directory.path / "fifo.dds").string();
    // Opening a FIFO for reading normally blocks until something opens it for writing, so a reader
    // that opened the path before looking at its type would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = directory.path.string();
    for (const std::string& path : {fifo, folder}) {
        EXPECT_EQ(fatalMessage([&] { tarnGetDdsImageInfo(path.c_str()); }),
                  "Unable to load DDS image file from path[" + path + "]: it is not a regular file");
        // The level loader refuses the same paths but reports them with a shorter message of its
        // own.
        EXPECT_EQ(fatalMessage([&] { tarnLoadDdsImageLevelIntoHostCoherentBuffer(path.c_str(), 0); }),
                  "Unable to load file[" + path + "].");
    }
}

TEST(DdsReader, LevelSizesAndOffsets) {
    DdsImage image;
    std::string error;
    ASSERT_TRUE(parseDds(makeDds(blockFixture(256, 256, 9, 8)), image, error)) << error;
    EXPECT_EQ(image.levels.size(), 9u);
    // 256 / 4 = 64 blocks each way, 64 * 64 * 8 = 32768 bytes.
    EXPECT_EQ(image.levels[0].size, 32768u);
    // The data follows the 4-byte magic number and the 124-byte header.
    EXPECT_EQ(image.levels[0].offset, 128u);
    EXPECT_EQ(image.levels[1].offset, 128u + 32768u);
    // The last level is a single texel but still takes up a whole block.
    EXPECT_EQ(image.levels[8].size, 8u);
}

// Blocks decode as a software device samples them: endpoints widened by bit replication, in-between colours
// and alphas by truncating integer division, the three-colour mode only in BC1.
TEST(DdsReader, BlocksDecodeToTheColoursTheySample) {
    // Colour endpoints: pure red, and blue with the least red (8 once widened) in RGB565, so that a third of
    // the way between them is not a whole number; texel codes 0, 1, 2, 3 along the first row.
    const std::vector<uint8_t> redThenBlue = {0x00, 0xF8, 0x1F, 0x08, 0xE4, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> blueThenRed = {0x1F, 0x08, 0x00, 0xF8, 0xE4, 0x00, 0x00, 0x00};
    // BC2 and BC3 blocks are 16 bytes, with the alpha half in front of the colour half.
    const auto withAlpha = [](std::vector<uint8_t> alpha, const std::vector<uint8_t>& colour) {
        alpha.insert(alpha.end(), colour.begin(), colour.end());
        return alpha;
    };
    // BC3 alphas 255 and 0, first row codes 0, 1, 2, 7; BC2 nibbles F, 0, 8, 1.
    const std::vector<uint8_t> bc3Alpha = {255, 0, 0x88, 0x0E, 0, 0, 0, 0};
    const std::vector<uint8_t> bc2Alpha = {0x0F, 0x18, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        VkFormat format;
        std::vector<uint8_t> block;
        std::vector<uint8_t> firstRow; // four RGBA texels
    } cases[] = {
        {"BC1 four colours",
         VK_FORMAT_BC1_RGB_SRGB_BLOCK,
         redThenBlue,
         {255, 0, 0, 255, 8, 0, 255, 255, 172, 0, 85, 255, 90, 0, 170, 255}},
        {"BC1 three colours, opaque black",
         VK_FORMAT_BC1_RGB_SRGB_BLOCK,
         blueThenRed,
         {8, 0, 255, 255, 255, 0, 0, 255, 131, 0, 127, 255, 0, 0, 0, 255}},
        {"BC1 three colours, transparent black",
         VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
         blueThenRed,
         {8, 0, 255, 255, 255, 0, 0, 255, 131, 0, 127, 255, 0, 0, 0, 0}},
        {"BC3 always four colours",
         VK_FORMAT_BC3_SRGB_BLOCK,
         withAlpha(bc3Alpha, blueThenRed),
         {8, 0, 255, 255, 255, 0, 0, 0, 90, 0, 170, 218, 172, 0, 85, 36}},
        {"BC2 explicit alpha",
         VK_FORMAT_BC2_UNORM_BLOCK,
         withAlpha(bc2Alpha, redThenBlue),
         {255, 0, 0, 255, 8, 0, 255, 0, 172, 0, 85, 136, 90, 0, 170, 17}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> rgba(4 * 4 * 4, 0xAB);
        ASSERT_TRUE(decodeBlockCompressedLevel(c.format, 4, 4, c.block.data(), rgba.data())) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 16), c.firstRow) << c.name;
    }
    // A level smaller than a block writes only its own texels.
    std::vector<uint8_t> small(2 * 2 * 4 + 4, 0xAB);
    ASSERT_TRUE(
        decodeBlockCompressedLevel(VK_FORMAT_BC1_RGB_SRGB_BLOCK, 2, 2, redThenBlue.data(), small.data()));
    EXPECT_EQ(std::vector<uint8_t>(small.begin(), small.begin() + 8),
              (std::vector<uint8_t>{255, 0, 0, 255, 8, 0, 255, 255}));
    EXPECT_EQ(small[16], 0xAB);
    std::vector<uint8_t> none(64);
    // A format that is not block compressed is reported by the return value, not by a fatal error.
    EXPECT_FALSE(decodeBlockCompressedLevel(VK_FORMAT_R8G8B8A8_UNORM, 4, 4, none.data(), none.data()));
}

/*
 * Builds small DDS files from descriptions of their headers, writes them to a temporary directory
 * and reads them back at two levels. The framework's calls turn a refusal into a fatal error whose
 * text is compared, while the reader below them reports success as a bool and explains a failure
 * in a string. A description has to give as many data bytes as its levels need, because a chain
 * that does not fit the file is itself refused; the corrupt files are made by breaking that
 * agreement or a header field on purpose. The last test decodes single compressed blocks from
 * memory.
 */
#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DdsReader.h"
#include "DdsWriter.h"
#include "Diagnostics.h"
#include "Tarn.h"
#include "TestSupport.h"

namespace {

// The path comes back as a string because the framework's calls take a C string. The bytes go
// through the iterator constructor of std::string, which keeps zero bytes instead of stopping at
// the first.
std::string writeFixture(const TemporaryDirectory& directory, const std::string& name,
                         const DdsFixture& fixture) {
    const auto path = directory.path / name;
    const std::vector<uint8_t> bytes = makeDds(fixture);
    writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path.string();
}

DdsFixture blockFixture(uint32_t width, uint32_t height, uint32_t levels, size_t blockBytes) {
    DdsFixture f;
    f.width = width;
    f.height = height;
    f.mipCount = levels;
    // The data size is computed from the same extent, level count and block size as the header, so
    // the file is consistent until a test changes a field afterwards. The pixel format stays the
    // fixture's default, which with blocks of 8 bytes reads as BC1 without alpha.
    f.dataBytes = blockChainBytes(width, height, levels, blockBytes);
    return f;
}

} // namespace

TEST(DdsAccess, EveryAcceptedFormatMapsToItsSrgbForm) {
    TemporaryDirectory directory;
    struct Case {
        bool dx10;
        // A FourCC when dx10 is false and a DXGI format when it is true.
        uint32_t code;
        uint32_t flags;
        uint32_t alphaMode;
        size_t blockBytes;
        VkFormat expected;
    };
    // Both the unorm and the sRGB codes end in the sRGB format. Only BC1 comes in two forms: the
    // old header chooses by the alpha bit 0x1 in its flags, the DX10 header by its alpha mode,
    // where 3 means opaque while 0 and 1 keep the alpha.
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
        // A side of 512 halves down to 1 in exactly 10 levels, so this is a complete chain.
        DdsFixture f = blockFixture(512, 256, 10, c.blockBytes);
        f.dx10 = c.dx10;
        // The code is written to both fields, and the dx10 flag decides which of them counts.
        f.fourCC = c.code;
        f.dxgiFormat = c.code;
        f.pixelFlags = c.flags;
        f.alphaMode = c.alphaMode;
        const std::string path = writeFixture(directory, "f" + std::to_string(n++) + ".dds", f);
        EXPECT_EQ(tarnGetDdsImageInfo(path.c_str()).imageFormat, c.expected) << n;
        // Level 3 halves each side three times: 512 becomes 64 and 256 becomes 32.
        const TarnDdsImageInfo level3 = tarnGetDdsImageLevelInfo(path.c_str(), 3);
        EXPECT_EQ(level3.extent.width, 64u);
        EXPECT_EQ(level3.extent.height, 32u);
    }
}

namespace {

// Describes an uncompressed 4x4 image by its channel masks, with the byte count of its whole
// chain.
DdsFixture maskFixture(uint32_t bits, uint32_t flags, uint32_t r, uint32_t g, uint32_t b, uint32_t a,
                       uint32_t levels = 1) {
    DdsFixture f;
    f.width = f.height = 4;
    f.mipCount = levels;
    f.pixelFlags = flags;
    f.rgbBits = bits;
    f.rMask = r;
    f.gMask = g;
    f.bMask = b;
    f.aMask = a;
    for (uint32_t level = 0; level < levels; ++level) {
        // Sides stop at 1 when halving would give 0. Three levels at 32 bits hold 16 + 4 + 1 = 21
        // texels, which is 84 bytes.
        f.dataBytes += size_t{std::max(1u, 4u >> level)} * std::max(1u, 4u >> level) * (bits / 8);
    }
    return f;
}

DdsFixture dx10Fixture(uint32_t dxgiFormat, size_t bytesPerTexel, uint32_t levels = 1) {
    // Starts from a 32-bit image and then rescales its size from 4 bytes a texel to the wanted
    // number: 64 / 4 * 8 = 128 bytes for format 10. A 4x4 block of 16 bytes counts as one byte a
    // texel. The masks are zero because the DXGI code names the format.
    DdsFixture f = maskFixture(32, 0x41, 0, 0, 0, 0, levels);
    f.dx10 = true;
    f.dxgiFormat = dxgiFormat;
    f.dataBytes = f.dataBytes / 4 * bytesPerTexel;
    return f;
}

} // namespace

// For every format, known to the reader or not, taken or not: a level the file does not hold is said
// first, and only then the format.
TEST(DdsAccess, TheLevelIsCheckedBeforeTheFormat) {
    TemporaryDirectory directory;
    DdsFixture ati2 = blockFixture(4, 4, 1, 16);
    ati2.fourCC = 0x32495441; // "ATI2"
    // The table mixes formats that are taken, formats that are read but refused as textures, and
    // formats that are refused outright, so the order of the two checks is seen for each kind.
    const struct {
        const char* name;
        DdsFixture fixture;
        VkFormat taken; // VK_FORMAT_UNDEFINED: refused as unsupported
    } cases[] = {
        {"bc1", blockFixture(4, 4, 1, 8), VK_FORMAT_BC1_RGB_SRGB_BLOCK},
        {"rgba8", maskFixture(32, 0x41, 0xff, 0xff00, 0xff0000, 0xff000000), VK_FORMAT_R8G8B8A8_SRGB},
        {"bc7", dx10Fixture(98, 1), VK_FORMAT_UNDEFINED},
        {"ati2", ati2, VK_FORMAT_UNDEFINED},
        {"float16", dx10Fixture(10, 8), VK_FORMAT_UNDEFINED}, // read, but not a colour texture
        {"rgb565", maskFixture(16, 0x40, 0xf800, 0x07e0, 0x001f, 0), VK_FORMAT_UNDEFINED},
    };
    for (const auto& c : cases) {
        const std::string path = writeFixture(directory, std::string(c.name) + ".dds", c.fixture);
        // Levels count from 0, so level 1 does not exist in these files of one level. rfind with
        // position 0 can match only at the very start, which makes this a test of how the message
        // begins.
        EXPECT_EQ(
            fatalMessage([&] { tarnGetDdsImageLevelInfo(path.c_str(), 1); })
                .rfind("The specificed level[1] is not available in the DDS image file at path[" + path + "]",
                       0),
            0u)
            << c.name;
        // Level 0 exists, so now the format decides: it is either reported or refused.
        if (c.taken != VK_FORMAT_UNDEFINED) {
            EXPECT_EQ(tarnGetDdsImageLevelInfo(path.c_str(), 0).imageFormat, c.taken) << c.name;
        } else {
            EXPECT_EQ(
                fatalMessage([&] {
                    tarnGetDdsImageLevelInfo(path.c_str(), 0);
                }).rfind("Unable to load DDS image file [" + path + "] due to an unsupported format.", 0),
                0u)
                << c.name;
        }
    }
    EXPECT_EQ(fatalMessage([] { tarnGetDdsImageInfo("/no/such.dds"); }),
              "Unable to load DDS image file from path[/no/such.dds]: it cannot be opened (No such file or "
              "directory)");
}

// A refusal names what the file holds, in the header's own terms, and what the program takes.
TEST(DdsAccess, AnUnsupportedFormatIsNamedWithWhatIsTaken) {
    TemporaryDirectory directory;
    DdsFixture ati2 = blockFixture(16, 16, 1, 16);
    // The first character is in the lowest byte: 0x41 is 'A', 0x54 'T', 0x49 'I' and 0x32 '2'.
    ati2.fourCC = 0x32495441; // "ATI2"
    DdsFixture luminance;
    luminance.width = luminance.height = 16;
    luminance.pixelFlags = 0x20000; // luminance
    luminance.rgbBits = 8;
    luminance.rMask = 0xff;
    // One byte for each of the 16 * 16 texels.
    luminance.dataBytes = 256;
    const struct {
        const char* name;
        DdsFixture fixture;
        const char* held;
    } cases[] = {
        {"bc7.dds", dx10Fixture(98, 1), "DXGI format 98"},
        {"ati2.dds", ati2, "FourCC 'ATI2'"},
        {"l8.dds", luminance, "8-bit non-RGB masks r 0x000000ff g 0x00000000 b 0x00000000 a 0x00000000"},
        {"float16.dds", dx10Fixture(10, 8), "DXGI format 10"},
        {"rgb565.dds", maskFixture(16, 0x40, 0xf800, 0x07e0, 0x001f, 0),
         "16-bit RGB masks r 0x0000f800 g 0x000007e0 b 0x0000001f a 0x00000000"},
    };
    for (const auto& c : cases) {
        const std::string path = writeFixture(directory, c.name, c.fixture);
        // The message is compared whole, including the list of formats the program takes, so a
        // format added to that list must be added here as well.
        EXPECT_EQ(
            fatalMessage([&] { tarnGetDdsImageInfo(path.c_str()); }),
            "Unable to load DDS image file [" + path + "] due to an unsupported format. It holds " + c.held +
                "; the program takes BC1, BC2 and BC3 (FourCC DXT1 to DXT5, or DXGI formats 71, 72, 74, 75, "
                "77 "
                "and 78), "
                "8-bit RGBA and BGRA (32-bit masks, or DXGI formats 28, 29, 87 and 91) and 8-bit RGB and "
                "BGR (24-bit masks).");
    }
}

// Uncompressed 8-bit files as tools write them: RGBA and BGRA in either header, and three bytes a texel.
TEST(DdsAccess, UncompressedEightBitFilesAreTakenAsSrgb) {
    TemporaryDirectory directory;
    const struct {
        const char* name;
        DdsFixture fixture;
        // The format as the file stores it. The reader keeps unorm as unorm; the change to sRGB is
        // made by the framework's call and is checked after the loop.
        VkFormat file;
        // Set for 32-bit texels whose fourth byte is not alpha, as the bgrx row has neither the
        // alpha flag nor an alpha mask. The 24-bit rows expect false, since their format has no
        // fourth channel to ignore.
        bool opaque;
    } cases[] = {
        {"rgba-masks", maskFixture(32, 0x41, 0xff, 0xff00, 0xff0000, 0xff000000), VK_FORMAT_R8G8B8A8_UNORM,
         false},
        {"bgra-masks", maskFixture(32, 0x41, 0xff0000, 0xff00, 0xff, 0xff000000), VK_FORMAT_B8G8R8A8_UNORM,
         false},
        {"bgrx-masks", maskFixture(32, 0x40, 0xff0000, 0xff00, 0xff, 0), VK_FORMAT_B8G8R8A8_UNORM, true},
        {"bgr24", maskFixture(24, 0x40, 0xff0000, 0xff00, 0xff, 0), VK_FORMAT_B8G8R8_UNORM, false},
        {"rgb24", maskFixture(24, 0x40, 0xff, 0xff00, 0xff0000, 0), VK_FORMAT_R8G8B8_UNORM, false},
        {"dx10-rgba", dx10Fixture(28, 4, 3), VK_FORMAT_R8G8B8A8_UNORM, false},
        {"dx10-rgba-srgb", dx10Fixture(29, 4), VK_FORMAT_R8G8B8A8_SRGB, false},
        {"dx10-bgra", dx10Fixture(87, 4), VK_FORMAT_B8G8R8A8_UNORM, false},
        {"dx10-bgra-srgb", dx10Fixture(91, 4), VK_FORMAT_B8G8R8A8_SRGB, false},
    };
    for (const auto& c : cases) {
        DdsImage image;
        std::string error;
        ASSERT_TRUE(readDdsFile(writeFixture(directory, std::string(c.name) + ".dds", c.fixture), 16384,
                                image, error))
            << c.name << ": " << error;
        EXPECT_EQ(image.format, c.file) << c.name;
        EXPECT_EQ(image.opaque, c.opaque) << c.name;
        // The DX10 row with three levels shows that the count follows the header and is not fixed
        // at one.
        EXPECT_EQ(image.levels.size(), c.fixture.mipCount) << c.name;
    }
    // Before the framework knows its device, three-byte texels are reported as they go up there: four bytes.
    const std::string rgb =
        writeFixture(directory, "rgb.dds", maskFixture(24, 0x40, 0xff, 0xff00, 0xff0000, 0));
    // The file holds R8G8B8 texels, yet the reported format has four channels and is sRGB.
    EXPECT_EQ(tarnGetDdsImageInfo(rgb.c_str()).imageFormat, VK_FORMAT_R8G8B8A8_SRGB);
    const std::string bgra = writeFixture(directory, "bgra.dds", dx10Fixture(87, 4));
    EXPECT_EQ(tarnGetDdsImageInfo(bgra.c_str()).imageFormat, VK_FORMAT_B8G8R8A8_SRGB);
}

TEST(DdsAccess, CorruptFilesAreRejectedWithoutReadingPastTheData) {
    TemporaryDirectory directory;
    // The sound file behind several cases: 16 + 4 + 1 + 1 + 1 = 23 blocks of 8 bytes, 184 bytes
    // after a header of 128.
    const std::vector<uint8_t> good = makeDds(blockFixture(16, 16, 5, 8));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // 60 bytes end inside the header, while the next case lacks only the last byte of the smallest
    // level.
    cases.push_back({"truncated-header", std::vector<uint8_t>(good.begin(), good.begin() + 60)});
    cases.push_back({"truncated-level", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    DdsFixture tooManyLevels = blockFixture(16, 16, 5, 8);
    // A side of 16 allows five levels: 16, 8, 4, 2 and 1.
    tooManyLevels.mipCount = 9;
    cases.push_back({"too-many-levels", makeDds(tooManyLevels)});
    DdsFixture shortChain = blockFixture(16, 16, 5, 8);
    // The header still promises five levels, but the data ends after two, at 160 of the 184 bytes.
    shortChain.dataBytes = blockChainBytes(16, 16, 2, 8);
    cases.push_back({"short-chain", makeDds(shortChain)});
    DdsFixture zero = blockFixture(16, 16, 1, 8);
    zero.width = 0;
    cases.push_back({"zero-size", makeDds(zero)});
    DdsFixture dx10 = blockFixture(16, 16, 1, 8);
    dx10.dx10 = true;
    dx10.dxgiFormat = 71;
    std::vector<uint8_t> dx10Bytes = makeDds(dx10);
    // Keeps the 4 bytes of the magic number, the 124 of the main header and half of the 20 bytes
    // that the DX10 header takes.
    dx10Bytes.resize(4 + 124 + 10);
    cases.push_back({"dx10-cut", dx10Bytes});
    cases.push_back({"empty", {}});
    // Larger than any device takes: refused from the header, before the (absent) data is read.
    DdsFixture huge = blockFixture(16, 16, 1, 8);
    // The data is still that of a 16x16 image, so the size of the file would be wrong too; the
    // expected reason shows that the extent is judged first.
    huge.width = huge.height = 20000;
    cases.push_back({"huge", makeDds(huge)});
    // Cube maps, arrays and volumes would be read as their first face, layer or slice.
    const auto withU32 = [](std::vector<uint8_t> bytes, size_t offset, uint32_t value) {
        // Writes the value with its lowest byte first, as DDS stores its fields. The bytes are a
        // copy, so the sound file can serve the next case again.
        for (int i = 0; i < 4; ++i) {
            bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        }
        return bytes;
    };
    // Offset 112 is the header's second capability field, which marks cube maps with their faces
    // and volumes.
    cases.push_back({"cube-map", withU32(good, 112, 0x200 | 0xFC00)});
    cases.push_back({"volume", withU32(good, 112, 0x200000)});
    DdsFixture dx10Texture = blockFixture(16, 16, 5, 8);
    dx10Texture.dx10 = true;
    dx10Texture.dxgiFormat = 71;
    // The DX10 header starts at byte 128. Its flags, with the cube bit 0x4, lie 8 bytes into it,
    // and its array size 12 bytes in.
    cases.push_back({"dx10-cube", withU32(makeDds(dx10Texture), 4 + 124 + 8, 0x4)});
    cases.push_back({"dx10-array", withU32(makeDds(dx10Texture), 4 + 124 + 12, 4)});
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
    // Reasons and cases are paired by position, so a new case needs its reason at the same place.
    // The check stops the test before the loop could index past the shorter list.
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
    // Opening a FIFO for reading normally waits until somebody writes to it, so a reader that did
    // not check the kind of file first could hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = directory.path.string();
    for (const std::string& path : {fifo, folder}) {
        EXPECT_EQ(fatalMessage([&] { tarnGetDdsImageInfo(path.c_str()); }),
                  "Unable to load DDS image file from path[" + path + "]: it is not a regular file");
        // The loading call refuses the same paths in words of its own, so both texts are checked.
        EXPECT_EQ(fatalMessage([&] { tarnLoadDdsImageLevelIntoHostCoherentBuffer(path.c_str(), 0); }),
                  "Unable to load file[" + path + "]. It is not a regular file.");
    }
}

namespace {

std::string outputOfLoading(const std::string& path) {
    // The error is caught inside the captured function. The refusal is then found in the output,
    // and the caller gets the text instead of an exception.
    return captureOutput([&] {
        try {
            tarnLoadDdsImageLevelIntoHostCoherentBuffer(path.c_str(), 0);
        } catch (const FatalError&) {
        }
    });
}

// What loading `path` says, as a user who may not read it: root reads every file, so the load runs in a
// child that has become nobody.
std::string loadedAsAnotherUser(const std::string& path) {
    // An ordinary user is already subject to the file's permissions, so the load can run in this
    // process.
    if (getuid() != 0) {
        return outputOfLoading(path);
    }
    // The pipe carries the child's text back, as memory written after the fork is not shared with
    // the parent.
    int fds[2];
    if (pipe(fds) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string said = "could not become another user";
        // The group has to change first: once the process has given up root's user id, it may no
        // longer change its group.
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            said = outputOfLoading(path);
        }
        const ssize_t written = write(fds[1], said.data(), said.size());
        // _exit leaves without running exit handlers or flushing the output buffers inherited from
        // the parent, so the child neither prints anything twice nor goes on with the tests.
        _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    // The parent must close its own writing end, or read would never report the end of the data
    // and the loop below would wait for ever.
    close(fds[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t count; (count = read(fds[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<size_t>(count));
    }
    close(fds[0]);
    int status = 0;
    // The child is collected only after its text has been read; waiting first could block both
    // sides if the text filled the pipe.
    waitpid(child, &status, 0);
    return said;
}

} // namespace

// The load opens the file before it logs anything of it: a file that cannot be opened is refused in the
// framework's words, with the reason after them, and no "Loading" line.
TEST(DdsAccess, TheLoadOpensTheFileBeforeItLogs) {
    TemporaryDirectory directory;
    // The other user must be able to enter the directory, so that the refusal comes from the
    // file's own permissions.
    std::filesystem::permissions(directory.path, std::filesystem::perms::all);
    const std::string unreadable = writeFixture(directory, "unreadable.dds", blockFixture(4, 4, 1, 8));
    // The mode is removed only after the fixture has been written.
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    const std::string output = loadedAsAnotherUser(unreadable);
    EXPECT_NE(output.find("ERROR:   Unable to load file[" + unreadable +
                          "]. It cannot be opened (Permission denied)."),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Loading DDS image file"), std::string::npos) << output;
    const std::string missing = (directory.path / "missing.dds").string();
    // A missing file fails for any user, so this load needs no child process.
    const std::string said = outputOfLoading(missing);
    EXPECT_NE(said.find("ERROR:   Unable to load file[" + missing +
                        "]. It cannot be opened (No such file or directory)."),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("Loading DDS image file"), std::string::npos) << said;
}

TEST(DdsReader, LevelSizesAndOffsets) {
    DdsImage image;
    std::string error;
    ASSERT_TRUE(parseDds(makeDds(blockFixture(256, 256, 9, 8)), image, error)) << error;
    EXPECT_EQ(image.levels.size(), 9u);
    // 64 * 64 blocks of 8 bytes. The data begins at byte 128, after the magic number and the
    // header, and each level follows the one before without a gap.
    EXPECT_EQ(image.levels[0].size, 32768u);
    EXPECT_EQ(image.levels[0].offset, 128u);
    EXPECT_EQ(image.levels[1].offset, 128u + 32768u);
    // A 1x1 level still takes a whole block.
    EXPECT_EQ(image.levels[8].size, 8u);
}

// Blocks decode as a software device samples them: endpoints widened by bit replication, in-between colours
// and alphas by truncating integer division, the three-colour mode only in BC1.
TEST(DdsReader, BlocksDecodeToTheColoursTheySample) {
    // Colour endpoints: pure red, and blue with the least red (8 once widened) in RGB565, so that a third of
    // the way between them is not a whole number; texel codes 0, 1, 2, 3 along the first row.
    const std::vector<uint8_t> redThenBlue = {0x00, 0xF8, 0x1F, 0x08, 0xE4, 0x00, 0x00, 0x00};
    // The same endpoints swapped. A BC1 block has four colours when its first endpoint is the
    // larger number, as 0xF800 is against 0x081F; this order selects three colours and black. 0xE4
    // is 11 10 01 00 in binary and is read from the low end, which gives the codes 0, 1, 2, 3.
    const std::vector<uint8_t> blueThenRed = {0x1F, 0x08, 0x00, 0xF8, 0xE4, 0x00, 0x00, 0x00};
    // BC2 and BC3 blocks store their 8 bytes of alpha in front of the 8 bytes of colour.
    const auto withAlpha = [](std::vector<uint8_t> alpha, const std::vector<uint8_t>& colour) {
        alpha.insert(alpha.end(), colour.begin(), colour.end());
        return alpha;
    };
    // BC3 alphas 255 and 0, first row codes 0, 1, 2, 7; BC2 nibbles F, 0, 8, 1.
    const std::vector<uint8_t> bc3Alpha = {255, 0, 0x88, 0x0E, 0, 0, 0, 0};
    // The low nibble of each byte comes first, and a nibble is widened by 17: F gives 255, 8 gives
    // 136 and 1 gives 17. In the BC3 block above, code 2 is 6 * 255 / 7 = 218 and code 7 is 255 /
    // 7 = 36.
    const std::vector<uint8_t> bc2Alpha = {0x0F, 0x18, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        VkFormat format;
        std::vector<uint8_t> block;
        // With four colours the third texel's red is (2 * 255 + 8) / 3 = 172 and the fourth's (255
        // + 2 * 8) / 3 = 90, both cut down. With three colours the middle is (8 + 255) / 2 = 131
        // and 255 / 2 = 127. The BC3 row uses the swapped endpoints and still expects thirds,
        // since their order has no meaning there.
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
        // The fill value differs from the expected bytes, so a texel the decoder leaves out shows
        // up.
        std::vector<uint8_t> rgba(4 * 4 * 4, 0xAB);
        ASSERT_TRUE(decodeBlockCompressedLevel(c.format, 4, 4, c.block.data(), rgba.data())) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 16), c.firstRow) << c.name;
    }
    // A level smaller than a block writes only its own texels.
    std::vector<uint8_t> small(2 * 2 * 4 + 4, 0xAB);
    ASSERT_TRUE(
        decodeBlockCompressedLevel(VK_FORMAT_BC1_RGB_SRGB_BLOCK, 2, 2, redThenBlue.data(), small.data()));
    // The rows of the small level are packed: two texels make 8 bytes, and the block's other two
    // columns are dropped.
    EXPECT_EQ(std::vector<uint8_t>(small.begin(), small.begin() + 8),
              (std::vector<uint8_t>{255, 0, 0, 255, 8, 0, 255, 255}));
    // Byte 16 is the first after the level's 2 * 2 * 4 bytes and must keep the fill value.
    EXPECT_EQ(small[16], 0xAB);
    std::vector<uint8_t> none(64);
    // An uncompressed format is refused by the return value, not by a fatal error.
    EXPECT_FALSE(decodeBlockCompressedLevel(VK_FORMAT_R8G8B8A8_UNORM, 4, 4, none.data(), none.data()));
}

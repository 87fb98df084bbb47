/*
 * Writes DDS files beside the test executable, loads them through the texture loader and compares
 * what reached the GPU with the file's own bytes, or with what the block decoder makes of them. A
 * fixture becomes a file, loadDdsTexture turns it into an image and a view, and readLevel copies
 * one mip level back into a host buffer for the comparison. Each test calls initFramework before
 * it loads anything. The loader decodes blocks by default on a CPU device, so tests that compare
 * raw blocks pass TarnBlockDecoding::Never.
 */
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DdsReader.h"
#include "DdsWriter.h"
#include "Diagnostics.h"
#include "Tarn.h"
#include "TarnInternal.h"
#include "TestSupport.h"
#include "PathUtils.h"
#include "Textures.h"

namespace fs = std::filesystem;

namespace {
// Texture fixtures live next to the test executable, where the asset search finds them.
std::string textureFixture(const std::string& name, const DdsFixture& fixture) {
    // The returned path stays relative because the loader resolves it itself, whereas the write
    // goes through /proc/self/exe and so does not depend on the working directory.
    const std::string relative = "texture-fixtures/" + name;
    const std::vector<uint8_t> bytes = makeDds(fixture);
    writeFile(fs::read_symlink("/proc/self/exe").parent_path() / relative,
              std::string(bytes.begin(), bytes.end()));
    return relative;
}

// Sizes the data at 8 bytes per 4x4 block, as BC1 needs. A BC3 test must replace both fourCC and
// dataBytes, since its blocks take 16.
DdsFixture chain(uint32_t width, uint32_t height, uint32_t levels) {
    DdsFixture f;
    f.width = width;
    f.height = height;
    f.mipCount = levels;
    f.dataBytes = blockChainBytes(width, height, levels, 8);
    return f;
}
} // namespace

class Textures : public VulkanTest {
  protected:
    // Passed to loadDdsTexture for its upload commands. It is created after the base SetUp and
    // destroyed before the base TearDown, so it lives within the fixture's own set-up.
    VkCommandPool pool = VK_NULL_HANDLE;
    void SetUp() override {
        VulkanTest::SetUp();
        VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0,
                                     context.queueFamilyIndex};
        vkCreateCommandPool(context.device, &info, nullptr, &pool);
    }
    void TearDown() override {
        vkDestroyCommandPool(context.device, pool, nullptr);
        VulkanTest::TearDown();
    }
    // Loads a BC1 or BC3 texture, reads every level back and compares it byte for byte with the file's level
    // data.
    void loadCompareAndRelease(const std::string& relative, uint32_t width, uint32_t height, uint32_t levels,
                               size_t blockBytes = 8) {
        // The size of tarn's buffer table before the load is compared with its size afterwards; a
        // staging buffer that was not released would leave it one larger.
        const size_t buffersBefore = tarn::state().bufferTable.size();
        TextureImage texture;
        captureOutput([&] {
            texture = loadDdsTexture(context.device, context.queue, pool, relative, TarnBlockDecoding::Never);
        });
        EXPECT_EQ(tarn::state().bufferTable.size(), buffersBefore)
            << "the staging buffer outlived the upload";
        compareAndRelease(texture, relative, width, height, levels, blockBytes);
    }

    // Takes over the texture: its view and image are destroyed at the end, so the caller must not
    // use or release them again. The level count is the number the file holds, which may be less
    // than a full chain.
    void compareAndRelease(const TextureImage& texture, const std::string& relative, uint32_t width,
                           uint32_t height, uint32_t levels, size_t blockBytes) {
        const std::string file = readFile(fs::read_symlink("/proc/self/exe").parent_path() / relative);
        // Level data starts after the 4-byte magic and the 124-byte header of a DDS file that has
        // no DX10 extension.
        size_t fileOffset = 128;
        for (uint32_t level = 0; level < levels; ++level) {
            // The shorter side reaches 1 first and is held there: level 10 of 1024x512 is 1x1,
            // although 512 >> 10 is 0.
            const uint32_t w = std::max(1u, width >> level);
            const uint32_t h = std::max(1u, height >> level);
            // Partial blocks count as whole ones. Level 0 of 1024x512 is 256 x 128 blocks, or
            // 262144 bytes at 8 each, and a 2x1 level still takes one full block.
            const size_t bytes = size_t{std::max(1u, (w + 3) / 4)} * std::max(1u, (h + 3) / 4) * blockBytes;
            const std::vector<uint8_t> read = readLevel(texture.image, level, w, h, bytes);
            // Stops before substr could throw on an offset past the end or return a shortened
            // piece.
            ASSERT_LE(fileOffset + bytes, file.size());
            EXPECT_EQ(std::string(read.begin(), read.end()), file.substr(fileOffset, bytes))
                << "level " << level;
            fileOffset += bytes;
        }
        // The view refers to the image, so it goes first.
        vkDestroyImageView(context.device, texture.view, nullptr);
        tarnDestroyImageAndItsBackingMemory(texture.image);
    }

    // Copies one level into a temporary host-coherent buffer and returns its bytes. The level must
    // be in the shader-read layout, where it is also left, and `bytes` must be its tightly packed
    // size: whole blocks for a compressed format, texels otherwise.
    std::vector<uint8_t> readLevel(VkImage image, uint32_t level, uint32_t width, uint32_t height,
                                   size_t bytes) {
        VkBuffer buffer =
            tarnCreateHostCoherentBufferWithBackingMemory(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
        submitAndWait([&](VkCommandBuffer commandBuffer) {
            VkImageMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            barrier.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = image;
            // The range covers this one level, so the others keep their layout and can be read by
            // later calls.
            barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level, 1, 0, 1};
            vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                 VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
            // The zeroed row length and image height mean tightly packed rows, which matches how
            // the levels lie in the file. The extent is given in texels even for compressed
            // formats.
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
            region.imageExtent = {width, height, 1};
            vkCmdCopyImageToBuffer(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1,
                                   &region);
            // Swapping the layouts and access masks turns the same barrier into its reverse, which
            // puts the level back into the shader-read layout.
            std::swap(barrier.oldLayout, barrier.newLayout);
            std::swap(barrier.srcAccessMask, barrier.dstAccessMask);
            vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                 &barrier);
        });
        // submitAndWait has returned, so the copy is finished and the buffer can be read and then
        // destroyed.
        const std::vector<uint8_t> contents = readTarnBuffer(buffer, bytes);
        tarnDestroyHostCoherentBufferAndItsBackingMemory(buffer);
        return contents;
    }
};

TEST_F(Textures, FullChainsUploadWithTheSynchronization2Barriers) {
    initFramework();
    // In the 1024x512 chain the height reaches 1 at level 9 and the width at level 10. The 1x1
    // file is the other extreme: one texel that still occupies a whole block.
    loadCompareAndRelease(textureFixture("wide.dds", chain(1024, 512, 11)), 1024, 512, 11);
    loadCompareAndRelease(textureFixture("one.dds", chain(1, 1, 1)), 1, 1, 1);
}

TEST_F(Textures, FullChainsUploadWithTheClassicBarriers) {
    initFramework();
    // The flag is global to the process, so it is saved here and put back after the load for the
    // tests that follow.
    const bool saved = synchronization2Enabled;
    synchronization2Enabled = false;
    loadCompareAndRelease(textureFixture("wide-classic.dds", chain(1024, 512, 11)), 1024, 512, 11);
    synchronization2Enabled = saved;
}

// A file may stop its chain early (a picture of one level, or a chain down to 4x4): the texture holds the
// levels the file has, each byte for byte, and a WARNING says how many.
TEST_F(Textures, AShortChainLoadsTheLevelsItHolds) {
    initFramework();
    for (const uint32_t levels : {1u, 5u}) {
        // A full 64x64 chain runs 64, 32, 16, 8, 4, 2, 1, which is seven levels; five of them end
        // at 4x4.
        const std::string relative =
            textureFixture("short" + std::to_string(levels) + ".dds", chain(64, 64, levels));
        TextureImage texture;
        const std::string output = captureOutput([&] {
            texture = loadDdsTexture(context.device, context.queue, pool, relative, TarnBlockDecoding::Never);
        });
        EXPECT_NE(output.find("WARNING: The DDS image file [" + resolveTexturePaths({relative}).front() +
                              "] holds " + std::to_string(levels) +
                              " of the 7 mip levels of its 64x64 extent: the texture is "
                              "sampled from those alone"),
                  std::string::npos)
            << output;
        compareAndRelease(texture, relative, 64, 64, levels, 8);
    }
    // The level query keeps its message for a level the file does not hold.
    const std::string path = resolveTexturePaths({"texture-fixtures/short1.dds"}).front();
    // short1.dds was written by the loop's first pass and holds level 0 alone, so index 1 is the
    // first one missing.
    EXPECT_EQ(
        fatalMessage([&] { tarnGetDdsImageLevelInfo(path.c_str(), 1); }).rfind("The specificed level[1]", 0),
        0u);
}

// Uncompressed 8-bit files go up as sRGB images with their levels; three bytes a texel are widened to four
// with an opaque fourth only where the device does not sample them as they are, and a 32-bit file without
// alpha is opaque.
TEST_F(Textures, UncompressedFilesUploadAsTheyAre) {
    initFramework();
    VkFormatProperties rgbProperties{};
    vkGetPhysicalDeviceFormatProperties(context.physicalDevice, VK_FORMAT_R8G8B8_SRGB, &rgbProperties);
    // The upload copies into the image and the sampler filters it, so the three-byte format is
    // usable only when all three features are present; the mask comparison demands every bit.
    const VkFormatFeatureFlags needed = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                        VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT |
                                        VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    const bool rgbSampled = (rgbProperties.optimalTilingFeatures & needed) == needed;
    // In the pixel flags 0x40 marks uncompressed RGB and 0x1 adds alpha. The masks apply to a
    // little-endian texel, so a red mask of 0xff means red is the first byte and 0xff0000 the
    // third. The loader expresses that order through the Vulkan format instead of moving bytes.
    const struct {
        const char* name;
        uint32_t bits, flags, r, g, b, a;
        VkFormat uploaded;
        int texelBytes; // as uploaded
        bool opaque;
    } cases[] = {
        {"rgba8", 32, 0x41, 0xff, 0xff00, 0xff0000, 0xff000000, VK_FORMAT_R8G8B8A8_SRGB, 4, false},
        {"bgra8", 32, 0x41, 0xff0000, 0xff00, 0xff, 0xff000000, VK_FORMAT_B8G8R8A8_SRGB, 4, false},
        {"bgrx8", 32, 0x40, 0xff0000, 0xff00, 0xff, 0, VK_FORMAT_B8G8R8A8_SRGB, 4, true},
        {"rgb8", 24, 0x40, 0xff, 0xff00, 0xff0000, 0,
         rgbSampled ? VK_FORMAT_R8G8B8_SRGB : VK_FORMAT_R8G8B8A8_SRGB, rgbSampled ? 3 : 4, false},
    };
    for (const auto& c : cases) {
        DdsFixture f;
        f.width = 8;
        f.height = 4;
        f.mipCount = 4;
        f.pixelFlags = c.flags;
        f.rgbBits = c.bits;
        f.rMask = c.r;
        f.gMask = c.g;
        f.bMask = c.b;
        f.aMask = c.a;
        // The levels are 8x4, 4x2, 2x1 and 1x1, which is 43 texels: 172 bytes at 32 bits a texel
        // and 129 at 24.
        f.dataBytes = (32 + 8 + 2 + 1) * size_t{c.bits / 8};
        const std::string relative = textureFixture(std::string(c.name) + ".dds", f);
        const std::string path = resolveTexturePaths({relative}).front();
        // This first load stops at the host buffer, where the chosen format can be read directly.
        // The caller owns that buffer and destroys it before the file is loaded again as a
        // texture.
        TarnDdsUpload upload;
        captureOutput([&] { upload = tarnLoadDdsImageIntoHostCoherentBuffer(path.c_str()); });
        EXPECT_EQ(upload.imageFormat, c.uploaded) << c.name;
        tarnDestroyHostCoherentBufferAndItsBackingMemory(upload.buffer);
        TextureImage texture;
        captureOutput([&] { texture = loadDdsTexture(context.device, context.queue, pool, relative); });
        const std::string file = readFile(path);
        size_t offset = 128;
        for (uint32_t level = 0; level < 4; ++level) {
            const uint32_t w = std::max(1u, 8u >> level), h = std::max(1u, 4u >> level);
            const size_t texels = size_t{w} * h;
            std::vector<uint8_t> expected;
            for (size_t texel = 0; texel < texels; ++texel) {
                for (int byte = 0; byte < c.texelBytes; ++byte) {
                    // The fourth byte is 255 when the file has no alpha to give. For a 24-bit file
                    // sampled as it is, texelBytes is 3 and this byte is never reached.
                    const bool filled = byte == 3 && (c.opaque || c.bits == 24);
                    expected.push_back(
                        filled ? 255
                               : static_cast<uint8_t>(
                                     file[offset + texel * (c.bits / 8) + static_cast<size_t>(byte)]));
                }
            }
            EXPECT_EQ(readLevel(texture.image, level, w, h, expected.size()), expected)
                << c.name << " level " << level;
            // Advances by the level's size in the file, not as uploaded: level 0 of the 24-bit
            // file takes 96 bytes there, but 128 once widened to four bytes a texel.
            offset += texels * (c.bits / 8);
        }
        vkDestroyImageView(context.device, texture.view, nullptr);
        tarnDestroyImageAndItsBackingMemory(texture.image);
    }
}

// BC1 without alpha (no alpha flag) draws its transparent texels black: where its blocks use them, a
// WARNING says so; with the alpha flag the file is a cut-out, and nothing is said.
TEST_F(Textures, ColourOnlyBc1WithTransparentTexelsIsWarnedAbout) {
    initFramework();
    // 0x4 says the format is given by the fourCC, and 0x5 adds the alpha flag.
    for (const uint32_t flags : {0x4u, 0x5u}) {
        // An 8x8 level is exactly four blocks.
        DdsFixture f = chain(8, 8, 1);
        f.pixelFlags = flags;
        std::vector<uint8_t> bytes = makeDds(f);
        // Four blocks: the first endpoint below the second (three colours and transparent), index 3 in the
        // first and third; the others four-colour blocks whose index 3 is a colour.
        const uint8_t blocks[4][8] = {{0x00, 0x10, 0x00, 0x20, 0x03, 0, 0, 0},
                                      {0x00, 0x30, 0x00, 0x20, 0xff, 0xff, 0xff, 0xff},
                                      {0x00, 0x10, 0x00, 0x20, 0, 0, 0, 0xc0},
                                      {0x00, 0x10, 0x00, 0x20, 0x55, 0x55, 0x55, 0x55}};
        // Endpoints are little-endian 16-bit values, so the first, third and fourth blocks pair
        // 0x1000 with 0x2000 and are in three-colour mode. The first uses index 3 in its first
        // texel and the third in its last (0xc0), while 0x55 gives the fourth index 1 throughout.
        // The second has 0x3000 above 0x2000, where index 3 is a colour. That leaves two blocks
        // with transparent texels.
        std::memcpy(bytes.data() + 128, blocks, sizeof blocks);
        const std::string relative = "texture-fixtures/cutout" + std::to_string(flags) + ".dds";
        // Written directly, because textureFixture would build the bytes afresh without these
        // blocks.
        writeFile(fs::read_symlink("/proc/self/exe").parent_path() / relative,
                  std::string(bytes.begin(), bytes.end()));
        TextureImage texture;
        const std::string output = captureOutput([&] {
            texture = loadDdsTexture(context.device, context.queue, pool, relative, TarnBlockDecoding::Never);
        });
        const bool warned =
            output.find("is BC1 without alpha (no alpha flag, or DX10 alpha mode opaque), yet 2 "
                        "blocks of its first level use BC1's transparent texels: they draw black") !=
            std::string::npos;
        // The same blocks must give the warning without the alpha flag and stay silent with it.
        EXPECT_EQ(warned, flags == 0x4u) << output;
        vkDestroyImageView(context.device, texture.view, nullptr);
        tarnDestroyImageAndItsBackingMemory(texture.image);
    }
}

TEST_F(Textures, SamplerAndMissingFile) {
    initFramework();
    VkSampler sampler = VK_NULL_HANDLE;
    captureOutput([&] { sampler = createSceneSampler(context.device); });
    EXPECT_NE(sampler, VK_NULL_HANDLE);
    vkDestroySampler(context.device, sampler, nullptr);
    std::string message;
    // The two messages come from different steps: here the asset search finds no such file, while
    // the next call passes a path straight to the loader, which reports the system's reason for
    // the failed open.
    message = fatalMessage(
        [&] { loadDdsTexture(context.device, context.queue, pool, "assets/textures/missing.dds"); });
    EXPECT_EQ(message, "Could not find texture file: assets/textures/missing.dds");
    message = fatalMessage([&] { tarnLoadDdsImageLevelIntoHostCoherentBuffer("/no/such.dds", 0); });
    EXPECT_EQ(message, "Unable to load file[/no/such.dds]. It cannot be opened (No such file or directory).");
}

// The format, the extents and the bytes come from one read of the file, so a file replaced while it is
// loaded cannot hand over the header of one and the data of another.
TEST_F(Textures, EachFileIsOpenedOnceAndUploadedFromThatRead) {
    initFramework();
    DdsFixture bc3 = chain(256, 128, 9);
    bc3.fourCC = 0x35545844; // "DXT5"
    // BC3 blocks take 16 bytes, twice what chain() allowed for.
    bc3.dataBytes = blockChainBytes(256, 128, 9, 16);
    const std::string relative = textureFixture("bc3.dds", bc3);
    const fs::path directory = fs::read_symlink("/proc/self/exe").parent_path() / "texture-fixtures";
    // Non-blocking, so that reading fails once the queued events are used up and the loop below
    // ends instead of waiting. The watch starts after the fixture is written, which keeps that
    // open out of the count.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes are watched too: inotify merges an event into an identical one just before it.
    ASSERT_GE(inotify_add_watch(watch, directory.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    TextureImage texture;
    captureOutput([&] {
        texture = loadDdsTexture(context.device, context.queue, pool, relative, TarnBlockDecoding::Never);
    });
    // The buffer is read through inotify_event pointers and therefore needs that type's alignment.
    alignas(inotify_event) char events[4096];
    int opens = 0;
    ssize_t length = 0;
    while ((length = read(watch, events, sizeof events)) > 0) {
        for (char* at = events; at < events + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Only opens of this file add to the count; close events and events without a name,
            // which concern the directory itself, add nothing.
            opens += event->len > 0 && (event->mask & IN_OPEN) && std::string(event->name) == "bc3.dds";
            // Records vary in length: the fixed part is followed by `len` bytes of padded name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    // The count is settled before compareAndRelease opens the file again to read it.
    EXPECT_EQ(opens, 1);
    compareAndRelease(texture, relative, 256, 128, 9, 16);
}

// On a device that is a CPU the blocks are decoded once at load: the image is RGBA8 holding what the decoder
// makes of every level. Elsewhere (or when told never to) the blocks go up as they are.
TEST_F(Textures, BlocksAreDecodedAtLoadWhereTheDeviceIsACpu) {
    initFramework();
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(context.physicalDevice, &properties);
    // The default decoding below depends on this device type; on another kind the image would hold
    // blocks and the RGBA8 comparison would make no sense.
    ASSERT_EQ(properties.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU) << "these tests run on lavapipe";
    DdsFixture bc3 = chain(64, 32, 7);
    bc3.fourCC = 0x35545844; // "DXT5"
    bc3.dataBytes = blockChainBytes(64, 32, 7, 16);
    std::vector<uint8_t> bytes = makeDds(bc3);
    for (size_t i = 128; i < bytes.size(); ++i) {
        // Each byte depends on its index alone, so the blocks are varied yet the same in every
        // run. The header's 128 bytes are left as they are.
        bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    const std::string relative = "texture-fixtures/decoded.dds";
    writeFile(fs::read_symlink("/proc/self/exe").parent_path() / relative,
              std::string(bytes.begin(), bytes.end()));
    TextureImage texture;
    captureOutput([&] { texture = loadDdsTexture(context.device, context.queue, pool, relative); });
    size_t offset = 128;
    for (uint32_t level = 0; level < 7; ++level) {
        const uint32_t w = std::max(1u, 64u >> level), h = std::max(1u, 32u >> level);
        std::vector<uint8_t> expected(size_t{w} * h * 4);
        // The expected texels come from the loader's own kind of decoder, run on the bytes in
        // memory. This checks that every level is decoded and uploaded to its place, not that the
        // decoder's colours are right.
        ASSERT_TRUE(decodeBlockCompressedLevel(VK_FORMAT_BC3_SRGB_BLOCK, w, h, bytes.data() + offset,
                                               expected.data()));
        EXPECT_EQ(readLevel(texture.image, level, w, h, expected.size()), expected) << "level " << level;
        // Steps by compressed size: level 0 is 16 x 8 blocks of 16 bytes, so 2048 bytes in the
        // file become 8192 decoded.
        offset += size_t{std::max(1u, (w + 3) / 4)} * std::max(1u, (h + 3) / 4) * 16;
    }
    vkDestroyImageView(context.device, texture.view, nullptr);
    tarnDestroyImageAndItsBackingMemory(texture.image);
    // Told never to, the upload keeps the blocks.
    const TarnDdsUpload upload = [&] {
        TarnDdsUpload result;
        captureOutput([&] {
            result = tarnLoadDdsImageIntoHostCoherentBuffer(
                (fs::read_symlink("/proc/self/exe").parent_path() / relative).c_str(),
                TarnBlockDecoding::Never);
        });
        return result;
    }();
    EXPECT_EQ(upload.imageFormat, VK_FORMAT_BC3_SRGB_BLOCK);
    // The size is that of the blocks, 16 across and 8 down at 16 bytes each.
    EXPECT_EQ(upload.levels[0].size, 16u * 8u * 16u);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(upload.buffer);

    // A chain too large to decode stays compressed: 4096 x 4096 would take 89 MB decoded, held twice.
    const std::string large = textureFixture("large.dds", chain(4096, 4096, 13));
    TarnDdsUpload kept;
    captureOutput([&] {
        // Even TarnBlockDecoding::Always gives way to the size limit, so the upload keeps its BC1
        // format.
        kept = tarnLoadDdsImageIntoHostCoherentBuffer(
            (fs::read_symlink("/proc/self/exe").parent_path() / large).c_str(), TarnBlockDecoding::Always);
    });
    EXPECT_EQ(kept.imageFormat, VK_FORMAT_BC1_RGB_SRGB_BLOCK);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(kept.buffer);
}

/*
 * Tests the way of a DDS file into a sampled image. Fixtures are generated and written next to the
 * executable, loaded through loadDdsTexture, and each level is copied back into a host buffer and
 * compared with the bytes of the file or with the decoder's result. Comparisons with raw blocks
 * ask for TarnBlockDecoding::Never, because on a CPU device the loader would decode them
 * otherwise. The framework must be up before a load, and the tests release the images and buffers
 * they get. Other tests look at failures, at leftovers in tarn's tables and at how often a file is
 * opened.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DdsReader.h"
#include "DdsWriter.h"
#include "Diagnostics.h"
#include "Tarn.h"
#include "TarnInternal.h"
#include "TestSupport.h"
#include "Textures.h"

namespace fs = std::filesystem;

namespace {
// Texture fixtures live next to the test executable, where the asset search finds them.
std::string textureFixture(const std::string& name, const DdsFixture& fixture) {
    // The relative name is what the loader is given to search for; the file itself is written
    // under the directory of the running executable.
    const std::string relative = "texture-fixtures/" + name;
    const std::vector<uint8_t> bytes = makeDds(fixture);
    writeFile(fs::read_symlink("/proc/self/exe").parent_path() / relative,
              std::string(bytes.begin(), bytes.end()));
    return relative;
}

// Describes a chain with blocks of 8 bytes, the size of a BC1 block. Tests that want BC3 change
// the code and the data size afterwards.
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
    VkCommandPool pool = VK_NULL_HANDLE;
    void SetUp() override {
        VulkanTest::SetUp();
        // The pool needs the device and queue family, so the base class is set up first; TearDown
        // goes the other way round.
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
        // The table of tarn's buffers must be as long after the load as before, which shows that
        // the staging memory was given back.
        const size_t buffersBefore = tarn::state().bufferTable.size();
        TextureImage texture;
        captureOutput([&] {
            texture = loadDdsTexture(context.device, context.queue, pool, relative, TarnBlockDecoding::Never);
        });
        EXPECT_EQ(tarn::state().bufferTable.size(), buffersBefore)
            << "the staging buffer outlived the upload";
        compareAndRelease(texture, relative, width, height, levels, blockBytes);
    }

    void compareAndRelease(const TextureImage& texture, const std::string& relative, uint32_t width,
                           uint32_t height, uint32_t levels, size_t blockBytes) {
        const std::string file = readFile(fs::read_symlink("/proc/self/exe").parent_path() / relative);
        // The level data starts after the 4-byte magic number and the 124-byte DDS header.
        size_t fileOffset = 128;
        for (uint32_t level = 0; level < levels; ++level) {
            // The shorter side reaches zero first and is held at 1: level 10 of 1024 x 512 is 1 x
            // 1, not 1 x 0.
            const uint32_t w = std::max(1u, width >> level);
            const uint32_t h = std::max(1u, height >> level);
            // Sides round up to whole blocks of 4 x 4 texels. Level 0 of 1024 x 512 has 256 x 128
            // blocks, 262144 bytes at 8 each, and a 1 x 1 level still takes a full block.
            const size_t bytes = size_t{std::max(1u, (w + 3) / 4)} * std::max(1u, (h + 3) / 4) * blockBytes;
            const std::vector<uint8_t> read = readLevel(texture.image, level, w, h, bytes);
            // Stops at a file that is too short, before substr would cut the expected bytes or
            // throw.
            ASSERT_LE(fileOffset + bytes, file.size());
            EXPECT_EQ(std::string(read.begin(), read.end()), file.substr(fileOffset, bytes))
                << "level " << level;
            fileOffset += bytes;
        }
        // The view refers to the image, so it goes first.
        vkDestroyImageView(context.device, texture.view, nullptr);
        tarnDestroyImageAndItsBackingMemory(texture.image);
    }

    std::vector<uint8_t> readLevel(VkImage image, uint32_t level, uint32_t width, uint32_t height,
                                   size_t bytes) {
        // Copies one mip level into a buffer the host can read. The image must be in the
        // shader-read layout on entry and is back in it on return, so the levels can be read one
        // after another in any order.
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
            // Covers this one level; the others stay in their layout.
            barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level, 1, 0, 1};
            vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                 VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
            // Row length and image height stay zero, which means tightly packed data. The extent
            // is given in texels, for compressed formats as well.
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
            region.imageExtent = {width, height, 1};
            vkCmdCopyImageToBuffer(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1,
                                   &region);
            // Swapping both pairs turns the barrier round, and the stages below are exchanged to
            // match. Without it the old layout stated for a second read of this level would be
            // wrong.
            std::swap(barrier.oldLayout, barrier.newLayout);
            std::swap(barrier.srcAccessMask, barrier.dstAccessMask);
            vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                 &barrier);
        });
        // submitAndWait has returned, so the copy is finished and the bytes can be read.
        const std::vector<uint8_t> contents = readTarnBuffer(buffer, bytes);
        tarnDestroyHostCoherentBufferAndItsBackingMemory(buffer);
        return contents;
    }
};

TEST_F(Textures, FullChainsUploadWithTheSynchronization2Barriers) {
    initFramework();
    // 1024 x 512 down to 1 x 1 makes 11 levels; the texture after it is the smallest there is, one
    // level of one block.
    loadCompareAndRelease(textureFixture("wide.dds", chain(1024, 512, 11)), 1024, 512, 11);
    loadCompareAndRelease(textureFixture("one.dds", chain(1, 1, 1)), 1, 1, 1);
}

TEST_F(Textures, FullChainsUploadWithTheClassicBarriers) {
    initFramework();
    // The flag is global to the process. It is turned off to send the same upload down the other
    // barrier path and put back for later tests.
    const bool saved = synchronization2Enabled;
    synchronization2Enabled = false;
    loadCompareAndRelease(textureFixture("wide-classic.dds", chain(1024, 512, 11)), 1024, 512, 11);
    synchronization2Enabled = saved;
}

TEST_F(Textures, AShortChainStopsAtTheFirstMissingLevel) {
    initFramework();
    // A full chain of 64 x 64 has 7 levels and this file holds 0 to 2, so the loader fails when it
    // asks for level 3.
    const std::string relative = textureFixture("short.dds", chain(64, 64, 3));
    // The table sizes are taken before the load, so anything the failed load leaves behind shows
    // as a difference.
    const size_t imagesBefore = tarn::state().imageTable.size();
    const size_t buffersBefore = tarn::state().bufferTable.size();
    std::string message;
    message = fatalMessage([&] { loadDdsTexture(context.device, context.queue, pool, relative); });
    EXPECT_EQ(message.rfind("The specificed level[3] is not available", 0), 0u);
    // Everything made for the file (the image, the staging buffers of levels 0 to 2) is released before the
    // error leaves the loader.
    EXPECT_EQ(tarn::state().imageTable.size(), imagesBefore);
    EXPECT_EQ(tarn::state().bufferTable.size(), buffersBefore);
}

TEST_F(Textures, SamplerAndMissingFile) {
    initFramework();
    VkSampler sampler = VK_NULL_HANDLE;
    captureOutput([&] { sampler = createSceneSampler(context.device); });
    EXPECT_NE(sampler, VK_NULL_HANDLE);
    vkDestroySampler(context.device, sampler, nullptr);
    std::string message;
    message = fatalMessage(
        [&] { loadDdsTexture(context.device, context.queue, pool, "assets/textures/missing.dds"); });
    EXPECT_EQ(message, "Could not find texture file: assets/textures/missing.dds");
    // The lower-level loader takes the path as it is, without the asset search, and has a message
    // of its own.
    message = fatalMessage([&] { tarnLoadDdsImageLevelIntoHostCoherentBuffer("/no/such.dds", 0); });
    EXPECT_EQ(message, "Unable to load file[/no/such.dds].");
}

// The format, the extents and the bytes come from one read of the file, so a file replaced while it is
// loaded cannot hand over the header of one and the data of another.
TEST_F(Textures, EachFileIsOpenedOnceAndUploadedFromThatRead) {
    initFramework();
    DdsFixture bc3 = chain(256, 128, 9);
    bc3.fourCC = 0x35545844; // "DXT5"
    // BC3 blocks take 16 bytes, twice what chain counted, so the data size has to be worked out
    // again.
    bc3.dataBytes = blockChainBytes(256, 128, 9, 16);
    const std::string relative = textureFixture("bc3.dds", bc3);
    const fs::path directory = fs::read_symlink("/proc/self/exe").parent_path() / "texture-fixtures";
    // Non-blocking, so that the read loop below ends once the queue is empty and does not wait for
    // more events. The watch is added after the fixture was written, which keeps that write out of
    // the count.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes are watched too: inotify merges an event into an identical one just before it.
    ASSERT_GE(inotify_add_watch(watch, directory.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    TextureImage texture;
    captureOutput([&] {
        texture = loadDdsTexture(context.device, context.queue, pool, relative, TarnBlockDecoding::Never);
    });
    // The buffer is read through inotify_event pointers and needs that type's alignment.
    alignas(inotify_event) char events[4096];
    int opens = 0;
    ssize_t length = 0;
    while ((length = read(watch, events, sizeof events)) > 0) {
        // One read can return several events of different lengths: each is a fixed part followed
        // by len bytes of name, and both have to be skipped to reach the next.
        for (char* at = events; at < events + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Adds 1 for an open of the fixture itself and 0 for close events and for other names
            // in the directory. The length is tested first, since an event without a name has none
            // to compare.
            opens += event->len > 0 && (event->mask & IN_OPEN) && std::string(event->name) == "bc3.dds";
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(opens, 1);
    // The image must hold the file's own blocks, so the single open really supplied the data.
    compareAndRelease(texture, relative, 256, 128, 9, 16);
}

// On a device that is a CPU the blocks are decoded once at load: the image is RGBA8 holding what the decoder
// makes of every level. Elsewhere (or when told never to) the blocks go up as they are.
TEST_F(Textures, BlocksAreDecodedAtLoadWhereTheDeviceIsACpu) {
    initFramework();
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(context.physicalDevice, &properties);
    ASSERT_EQ(properties.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU) << "these tests run on lavapipe";
    DdsFixture bc3 = chain(64, 32, 7);
    bc3.fourCC = 0x35545844; // "DXT5"
    bc3.dataBytes = blockChainBytes(64, 32, 7, 16);
    std::vector<uint8_t> bytes = makeDds(bc3);
    // Fills everything after the header with varied bytes, so that the blocks differ and a level
    // decoded from the wrong offset would not match.
    for (size_t i = 128; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    const std::string relative = "texture-fixtures/decoded.dds";
    writeFile(fs::read_symlink("/proc/self/exe").parent_path() / relative,
              std::string(bytes.begin(), bytes.end()));
    TextureImage texture;
    // No decoding mode is passed, so the default decides, and on this CPU device that means
    // decoding.
    captureOutput([&] { texture = loadDdsTexture(context.device, context.queue, pool, relative); });
    size_t offset = 128;
    for (uint32_t level = 0; level < 7; ++level) {
        const uint32_t w = std::max(1u, 64u >> level), h = std::max(1u, 32u >> level);
        // Four bytes a texel once decoded: 64 x 32 gives 8192 bytes for level 0.
        std::vector<uint8_t> expected(size_t{w} * h * 4);
        ASSERT_TRUE(decodeBlockCompressedLevel(VK_FORMAT_BC3_SRGB_BLOCK, w, h, bytes.data() + offset,
                                               expected.data()));
        EXPECT_EQ(readLevel(texture.image, level, w, h, expected.size()), expected) << "level " << level;
        // Steps through the source by compressed size, not by the size of the decoded level.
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
    // Level 0 of 64 x 32 is 16 x 8 blocks of 16 bytes, 2048 in all; decoded it would be 8192.
    EXPECT_EQ(upload.levels[0].size, 16u * 8u * 16u);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(upload.buffer);

    // A chain too large to decode stays compressed: 4096 x 4096 would take 89 MB decoded, held twice.
    const std::string large = textureFixture("large.dds", chain(4096, 4096, 13));
    TarnDdsUpload kept;
    captureOutput([&] {
        // Even Always gives way to the size limit. Level 0 alone would decode to 4096 x 4096 x 4
        // bytes, about 67 MB, and the smaller levels add a third.
        kept = tarnLoadDdsImageIntoHostCoherentBuffer(
            (fs::read_symlink("/proc/self/exe").parent_path() / large).c_str(), TarnBlockDecoding::Always);
    });
    EXPECT_EQ(kept.imageFormat, VK_FORMAT_BC1_RGB_SRGB_BLOCK);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(kept.buffer);
}

/*
 * Tests saveScreenshot by handing it images whose pixels are known and reading back the PPM file
 * it writes. A test's bytes go through makeImage, which puts them in a linear image and leaves it
 * in the present layout; capture then saves it, releases it and returns the file's contents for
 * comparison. Tests of refused formats and special outputs call saveScreenshot directly, because
 * they need the error text or the state of the file system afterwards. The images do not free
 * themselves, so makeImage is paired with release once the saves are done.
 */
#include <sys/stat.h>

#include <cstring>

#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "TestSupport.h"
#include "Utils.h"

namespace {

// A small image in the present layout holding known bytes.
struct OwnedImage {
    // Plain handles without a destructor: copying the struct copies no image, and release must run
    // once for the pair.
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
};

// Creates the image, copies the bytes in from the CPU and submits one barrier, returning once the
// queue is idle. The copy relies on a format of 4 bytes per pixel and on bytes holding width *
// height * 4 of them, tightly packed.
OwnedImage makeImage(const VulkanContext& c, VkFormat format, uint32_t width, uint32_t height,
                     const std::vector<uint8_t>& bytes) {
    OwnedImage owned;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    // Linear tiling lays the texels out row by row, so the CPU can write them through a mapping.
    // With optimal tiling the layout is opaque and the subresource query below would not apply.
    info.tiling = VK_IMAGE_TILING_LINEAR;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    // Preinitialized keeps what the host writes before the first transition. From an undefined
    // layout the transition may discard the pixels.
    info.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    vkCreateImage(c.device, &info, nullptr, &owned.image);
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(c.device, owned.image, &requirements);
    // The size comes from the requirements and not from width * height * 4, since rows may be
    // padded. Host-coherent memory needs no explicit flush after the writes below.
    VkMemoryAllocateInfo allocate{
        VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size,
        findMemoryTypeIndex(requirements.memoryTypeBits, c.physicalDevice,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)};
    vkAllocateMemory(c.device, &allocate, nullptr, &owned.memory);
    vkBindImageMemory(c.device, owned.image, owned.memory, 0);
    VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout;
    vkGetImageSubresourceLayout(c.device, owned.image, &subresource, &layout);
    uint8_t* mapped = nullptr;
    vkMapMemory(c.device, owned.memory, 0, VK_WHOLE_SIZE, 0, reinterpret_cast<void**>(&mapped));
    // Source rows lie width * 4 bytes apart, destination rows rowPitch apart, starting at the
    // layout's offset. For 13 pixels, row 1 is read from byte 52 but written at offset + rowPitch;
    // a single memcpy would misplace the rows wherever the pitch is larger.
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(mapped + layout.offset + y * layout.rowPitch, bytes.data() + y * width * 4, width * 4);
    }
    vkUnmapMemory(c.device, owned.memory);

    // Move it into the present layout the capture expects.
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0,
                                     c.queueFamilyIndex};
    VkCommandPool pool;
    vkCreateCommandPool(c.device, &poolInfo, nullptr, &pool);
    VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                             VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer commandBuffer;
    vkAllocateCommandBuffers(c.device, &allocateInfo, &commandBuffer);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vkBeginCommandBuffer(commandBuffer, &begin);
    // Makes the host's writes visible to later reads and changes the layout in one step. The old
    // layout has to be the one the image was created with, or its contents are not kept.
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    // Ignored on both sides, as the barrier changes the layout and not the queue family that owns
    // the image.
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = owned.image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    vkEndCommandBuffer(commandBuffer);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    vkQueueSubmit(c.queue, 1, &submit, VK_NULL_HANDLE);
    // No fence is submitted, so this wait is what ensures that the barrier has finished. A pool
    // must not be destroyed while its command buffer is pending; destroying it frees the buffer
    // too.
    vkQueueWaitIdle(c.queue);
    vkDestroyCommandPool(c.device, pool, nullptr);
    return owned;
}

// Call it after the save has returned, when the queue no longer uses the image. The image goes
// first, so no live image is left bound to freed memory.
void release(const VulkanContext& c, const OwnedImage& owned) {
    vkDestroyImage(c.device, owned.image, nullptr);
    vkFreeMemory(c.device, owned.memory, nullptr);
}

} // namespace

// Fixture that takes pixels through a whole save and yields the file's bytes. GoogleTest builds a
// new fixture object for each test, so directory is constructed anew every time.
class Screenshot : public VulkanTest {
  protected:
    TemporaryDirectory directory;
    // The name comes without its extension, because saveScreenshot appends .ppm to base; the same
    // suffix is added here to read the file back. What the save logs is captured and dropped.
    std::string capture(VkFormat format, uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes,
                        const std::string& name) {
        const OwnedImage owned = makeImage(context, format, width, height, bytes);
        const std::string base = (directory.path / name).string();
        captureOutput([&] {
            saveScreenshot(base, owned.image, width, height, format, context.device, context.physicalDevice,
                           context.queue, context.queueFamilyIndex);
        });
        release(context, owned);
        return readFile(base + ".ppm");
    }
};

// Each format's pixels become 8-bit RGB from their own layout: a 30-bit screen's swapchain is not read as
// if it held bytes.
TEST_F(Screenshot, EachFormatIsConvertedFromItsOwnLayout) {
    // Two pixels of four bytes. Read as B, G, R, A the first is red 30, green 20, blue 10, so 1e
    // 14 0a in the file; read as R, G, B, A it is 0a 14 1e. The sRGB cases expect the same bytes
    // as the UNORM ones, so no gamma conversion may take place.
    const std::vector<uint8_t> bytes = {10, 20, 30, 255, 40, 50, 60, 255};
    // Two 10-bit pixels: (1023, 512, 0) and (0, 4, 1020), alpha 3, packed high component first.
    const auto packed = [](uint32_t high, uint32_t middle, uint32_t low) {
        // The first pixel becomes 0xFFF80000 and is stored low byte first, as 00 00 f8 ff, the way
        // a little-endian host holds a packed 32-bit texel.
        const uint32_t value = (3u << 30) | (high << 20) | (middle << 10) | low;
        return std::vector<uint8_t>{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                    uint8_t(value >> 24)};
    };
    std::vector<uint8_t> a2rgb10 = packed(1023, 512, 0);
    const std::vector<uint8_t> second = packed(0, 4, 1020);
    a2rgb10.insert(a2rgb10.end(), second.begin(), second.end());
    // The 10-bit values are scaled by 255/1023 and rounded: 512 gives 127.6, so 128 (80), and 1020
    // gives 254.25, so 254 (fe), where dropping the two low bits would give 255. The same packed
    // pixels serve both 30-bit formats, with red and blue trading places. The explicit length 6
    // keeps the zero bytes, at which a string built from the bare literal would end.
    const struct {
        VkFormat format;
        std::vector<uint8_t> pixels;
        std::string rgb;
    } cases[] = {
        {VK_FORMAT_B8G8R8A8_UNORM, bytes, std::string("\x1e\x14\x0a\x3c\x32\x28", 6)},
        {VK_FORMAT_B8G8R8A8_SRGB, bytes, std::string("\x1e\x14\x0a\x3c\x32\x28", 6)},
        {VK_FORMAT_R8G8B8A8_UNORM, bytes, std::string("\x0a\x14\x1e\x28\x32\x3c", 6)},
        {VK_FORMAT_R8G8B8A8_SRGB, bytes, std::string("\x0a\x14\x1e\x28\x32\x3c", 6)},
        {VK_FORMAT_A2R10G10B10_UNORM_PACK32, a2rgb10, std::string("\xff\x80\x00\x00\x01\xfe", 6)},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, a2rgb10, std::string("\x00\x80\xff\xfe\x01\x00", 6)},
    };
    // The name is the same for every case, so a later save has to replace the earlier file.
    for (const auto& c : cases) {
        EXPECT_EQ(capture(c.format, 2, 1, c.pixels, "shot"), "P6\n2\n1\n255\n" + c.rgb) << c.format;
    }
    // A format without a conversion is refused, never written in false colours.
    const OwnedImage owned = makeImage(context, VK_FORMAT_B10G11R11_UFLOAT_PACK32, 2, 1, bytes);
    const std::string base = (directory.path / "float").string();
    // This format also takes 4 bytes per pixel, so makeImage could fill it from the same bytes.
    // 122 is its value in the VkFormat enumeration.
    EXPECT_EQ(fatalMessage([&] {
                  saveScreenshot(base, owned.image, 2, 1, VK_FORMAT_B10G11R11_UFLOAT_PACK32, context.device,
                                 context.physicalDevice, context.queue, context.queueFamilyIndex);
              }),
              "Unable to write screenshot file [" + base +
                  ".ppm]: the swapchain's format (122) has no conversion "
                  "to 8-bit RGB");
    release(context, owned);
    // No file may remain after the refusal, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(base + ".ppm"));
}

TEST_F(Screenshot, RowPitchPaddingDoesNotReachTheFile) {
    // 13 pixels wide: a linear image's rows are padded beyond 52 bytes on this driver.
    std::vector<uint8_t> pixels(13 * 3 * 4);
    // The 156 bytes run from 0 to 155 without a repeat, so a pixel taken from the wrong place
    // shows up as a wrong value.
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i);
    }
    const std::string file = capture(VK_FORMAT_R8G8B8A8_UNORM, 13, 3, pixels, "pitch");
    // A 12-byte header and 3 bytes for each of 39 pixels make 129. The assertion ends the test on
    // a mismatch, because the substr below counts back 117 bytes from the end.
    ASSERT_EQ(file.size(), std::string("P6\n13\n3\n255\n").size() + 13 * 3 * 3);
    const std::string body = file.substr(file.size() - 13 * 3 * 3);
    // Red is the first byte of a source pixel and of an output triple. Pixel 13, the first of row
    // 1, must be 52; padding written to the file would push that value further back.
    for (size_t p = 0; p < 13 * 3; ++p) {
        EXPECT_EQ(static_cast<uint8_t>(body[3 * p]), pixels[4 * p]);
    }
}

TEST_F(Screenshot, NamesGetPpmAppendedEvenTwice) {
    capture(VK_FORMAT_R8G8B8A8_UNORM, 2, 1, std::vector<uint8_t>(8, 1), "shot.ppm");
    // An extension already in the name is not recognised: shot.ppm is saved as shot.ppm.ppm.
    EXPECT_TRUE(std::filesystem::exists(directory.path / "shot.ppm.ppm"));
}

TEST_F(Screenshot, AnOutputThatIsNotANewOrRegularFileIsAFatalError) {
    const OwnedImage owned = makeImage(context, VK_FORMAT_R8G8B8A8_UNORM, 2, 1, std::vector<uint8_t>(8, 1));
    std::filesystem::create_directory(directory.path / "folder.ppm");
    // Asserted, because without the FIFO the pipe case below would just create a new file.
    ASSERT_EQ(mkfifo((directory.path / "pipe.ppm").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/null", directory.path / "device.ppm");
    // A FIFO would block the program until something read it; a directory cannot be written. Each refusal
    // gives its reason.
    for (const std::string& base : {std::string("/no/such/dir/shot"), (directory.path / "folder").string(),
                                    (directory.path / "pipe").string()}) {
        // The exception is caught inside the lambda, so the output up to the refusal is still
        // returned. If nothing is thrown, message stays empty and fails the prefix check.
        std::string message;
        const std::string output = captureOutput([&] {
            try {
                saveScreenshot(base, owned.image, 2, 1, VK_FORMAT_R8G8B8A8_UNORM, context.device,
                               context.physicalDevice, context.queue, context.queueFamilyIndex);
            } catch (const FatalError& error) {
                message = error.what();
            }
        });
        // Matching at position 0 means the message starts with this prefix. The reason's wording
        // is left open: the next check asks for some text after it.
        EXPECT_EQ(message.rfind("Unable to write screenshot file [" + base + ".ppm]: ", 0), 0u) << message;
        EXPECT_GT(message.size(), ("Unable to write screenshot file [" + base + ".ppm]: ").size());
        EXPECT_EQ(output.find("Screenshot saved to disk"), std::string::npos);
    }
    // A link at the name is replaced by the picture, never followed to what it points at.
    captureOutput([&] {
        saveScreenshot((directory.path / "device").string(), owned.image, 2, 1, VK_FORMAT_R8G8B8A8_UNORM,
                       context.device, context.physicalDevice, context.queue, context.queueFamilyIndex);
    });
    EXPECT_FALSE(std::filesystem::is_symlink(directory.path / "device.ppm"));
    // 11 bytes of header and 6 of pixels. Had the save followed the link, the bytes would have
    // gone to /dev/null and reading back would give none.
    EXPECT_EQ(readFile(directory.path / "device.ppm").size(), std::string("P6\n2\n1\n255\n").size() + 6);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // An existing regular file is replaced, not appended to.
    writeFile(directory.path / "old.ppm", std::string(100000, 'x'));
    captureOutput([&] {
        saveScreenshot((directory.path / "old").string(), owned.image, 2, 1, VK_FORMAT_R8G8B8A8_UNORM,
                       context.device, context.physicalDevice, context.queue, context.queueFamilyIndex);
    });
    // 17 bytes again: appending would leave 100017, and writing over the start without truncating
    // would leave 100000.
    EXPECT_EQ(readFile(directory.path / "old.ppm").size(), std::string("P6\n2\n1\n255\n").size() + 6);
    release(context, owned);
}

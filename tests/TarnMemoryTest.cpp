/*
 * Checks how memory types are chosen and how buffers and images are filled and given back, along
 * with a few neighbours: the mip count, the teapot's data, the geometry upload's input checks and
 * the Escape key. The first three tests are plain function calls that need no device. The
 * TarnMemory tests run on the window and device VulkanTest shares across the process, and those
 * that allocate through tarn call initFramework first. Failures are recognised by the text of the
 * fatal error or the printed warning, so rewording a message means changing it here too.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "Tarn.h"
#include "TestSupport.h"
#include "Utils.h"
#include "Input.h"
#include "Geometry.h"

namespace {
// Describes a made-up device without any Vulkan call. Types 0 and 1 sit on a 256 MiB heap, type 2
// on a second heap of the same size, and type 3 on a heap of 1024 MiB. Each type entry is its
// property flags followed by its heap's index.
VkPhysicalDeviceMemoryProperties syntheticMemory() {
    VkPhysicalDeviceMemoryProperties memory{};
    memory.memoryHeapCount = 3;
    memory.memoryHeaps[0].size = 256u << 20;
    memory.memoryHeaps[1].size = 256u << 20;
    memory.memoryHeaps[2].size = 1024u << 20;
    memory.memoryTypeCount = 4;
    memory.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
    memory.memoryTypes[1] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0};
    memory.memoryTypes[2] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 1};
    memory.memoryTypes[3] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 2};
    return memory;
}
} // namespace

TEST(MemoryTypeChoice, LargestHeapWinsAndTiesKeepTheLowestIndex) {
    const VkPhysicalDeviceMemoryProperties memory = syntheticMemory();
    const VkMemoryPropertyFlags hostCoherent =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Bit n of the mask allows type n, so 0b0110 offers types 1 and 2.
    EXPECT_EQ(tarnChooseBufferMemoryType(memory, 0b0110, hostCoherent), 1u); // equal heaps
    // A larger heap that is visible but not coherent does not qualify.
    EXPECT_EQ(tarnChooseBufferMemoryType(memory, 0b1110, hostCoherent), 1u);
    // When no allowed type has both flags, the answer is UINT32_MAX: type 3 is not coherent, and
    // type 0 is not host visible at all.
    EXPECT_EQ(tarnChooseBufferMemoryType(memory, 0b1000, hostCoherent), UINT32_MAX);
    EXPECT_EQ(tarnChooseBufferMemoryType(memory, 0b0001, hostCoherent), UINT32_MAX);
    // An image needs device-local memory, which only type 0 has here, so clearing bit 0 of the
    // mask leaves no match.
    EXPECT_EQ(tarnChooseImageMemoryType(memory, 0b1111), 0u);
    EXPECT_EQ(tarnChooseImageMemoryType(memory, 0b1110), UINT32_MAX);
}

TEST(MipLevels, FullChainCount) {
    // The count is the whole part of log2 of the longer side, plus one: 1920 lies between 2^10 and
    // 2^11, so it gives 11, the same as 1024.
    EXPECT_EQ(tarnMipLevelCount(1024, 512), 11u);
    EXPECT_EQ(tarnMipLevelCount(1, 1), 1u);
    EXPECT_EQ(tarnMipLevelCount(1920, 1080), 11u);
    // A zero extent still counts one level, and a zero side leaves the other to decide: 2 gives
    // two levels.
    EXPECT_EQ(tarnMipLevelCount(0, 0), 1u);
    EXPECT_EQ(tarnMipLevelCount(0, 2), 2u);
    // The largest extent has bit 31 as its highest, hence 32 levels; rounding it up to a power of
    // two would overflow.
    EXPECT_EQ(tarnMipLevelCount(UINT32_MAX, 1), 32u);
    EXPECT_EQ(tarnMipLevelCount(16384, 16384), 15u);
}

TEST(Teapot, FirstPositionAndIndexBounds) {
    const float* p = teapotTransformedPositions();
    EXPECT_NEAR(p[0], -0.00901312f, 2e-6);
    EXPECT_NEAR(p[1], 0.151189f, 2e-6);
    EXPECT_NEAR(p[2], 0.313622f, 2e-6);
    const uint32_t* indices = teapotIndices();
    // The 1728 indices are 576 triangles. A highest index of 511 means the vertex data must hold
    // at least 512 entries.
    uint32_t highest = 0;
    for (int i = 0; i < 1728; ++i) {
        highest = std::max(highest, indices[i]);
    }
    EXPECT_EQ(highest, 511u);
    EXPECT_EQ(indices[0], 0u);
    EXPECT_EQ(indices[1], 5u);
    EXPECT_EQ(indices[2], 4u);
}

class TarnMemory : public VulkanTest {};

TEST_F(TarnMemory, BuffersCopyDestroyAndBounds) {
    initFramework();
    VkBuffer buffer = tarnCreateHostCoherentBufferWithBackingMemory(32, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    uint8_t data[32];
    // The values run from 1 to 32, so every byte is distinct and none is zero; a shifted or
    // skipped copy shows.
    for (uint8_t i = 0; i < 32; ++i) {
        data[i] = static_cast<uint8_t>(i + 1);
    }
    tarnCopyDataIntoHostCoherentBuffer(buffer, data, 32);
    EXPECT_EQ(readTarnBuffer(buffer, 32), std::vector<uint8_t>(data, data + 32));
    // The offset copy lands at its offset and leaves the bytes before it alone.
    tarnCopyDataIntoHostCoherentBuffer(buffer, 16, data + 4, 12);
    // Source bytes 4 to 15 (values 5 to 16) land at 16 to 27, while bytes 28 to 31 keep 29 to 32
    // from the first copy.
    std::vector<uint8_t> expected(data, data + 32);
    std::copy(data + 4, data + 16, expected.begin() + 16);
    EXPECT_EQ(readTarnBuffer(buffer, 32), expected);
    // Offset 17 plus 16 bytes ends at 33, one past the buffer's 32.
    EXPECT_NE(
        fatalMessage([&] { tarnCopyDataIntoHostCoherentBuffer(buffer, 17, data, 16); }).find("does not fit"),
        std::string::npos);
    EXPECT_EQ(fatalMessage([&] { tarnCopyDataIntoHostCoherentBuffer(VK_NULL_HANDLE, data, 4); }),
              "Invalid buffer handle passed to tarnCopyDataIntoHostCoherentBuffer(...)");
    tarnDestroyHostCoherentBufferAndItsBackingMemory(buffer);

    VkBufferCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    createInfo.size = 64;
    createInfo.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    VkBuffer foreign = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateBuffer(context.device, &createInfo, nullptr, &foreign), VK_SUCCESS);
    // This buffer was made directly through Vulkan, so tarn has no memory on record for it. A copy
    // into it is fatal, while destroying it through tarn only warns. Comparing rfind(text, 0) with
    // 0 tests that the message starts with the text.
    EXPECT_EQ(fatalMessage([&] {
                  tarnCopyDataIntoHostCoherentBuffer(foreign, data, 4);
              }).rfind("Couldn't find backing memory for the given VkBuffer", 0),
              0u);
    const std::string warning =
        captureOutput([&] { tarnDestroyHostCoherentBufferAndItsBackingMemory(foreign); });
    EXPECT_EQ(warning.rfind("WARNING: VkDeviceMemory for the given VkBuffer not found.", 0), 0u);
}

TEST_F(TarnMemory, ImagesAndTheirErrors) {
    initFramework(true);
    VkImage image = tarnCreateDeviceLocalImageWithBackingMemory(1024, 512, VK_FORMAT_R8G8B8A8_UNORM,
                                                                VK_IMAGE_USAGE_SAMPLED_BIT, 1, 0);
    EXPECT_NE(image, VK_NULL_HANDLE);
    tarnDestroyImageAndItsBackingMemory(image);
    EXPECT_EQ(fatalMessage([] { tarnDestroyImageAndItsBackingMemory(VK_NULL_HANDLE); }),
              "Invalid image handle passed to tarnDestroyImageAndItsBackingMemory(...)");
}

TEST_F(TarnMemory, GeometryUploadChecksItsInputFirst) {
    initFramework();
    GeometryData triangle;
    // Everything is empty at this point, so the message naming positions shows that they are
    // checked first.
    EXPECT_EQ(fatalMessage([&] { createAndUploadIntoGpuMemory(triangle); }),
              "An empty GeometryData::positions vector has been passed to createAndUploadIntoGpuMemory(...)");
    triangle.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    triangle.textureCoordinates = {{0, 0}, {1, 0}, {0, 1}};
    EXPECT_EQ(fatalMessage([&] { createAndUploadIntoGpuMemory(triangle); }),
              "An empty GeometryData::indices vector has been passed to createAndUploadIntoGpuMemory(...)");
    triangle.indices = {0, 1, 2};
    // Empty streams would make zero-byte buffers; short ones would let the draw read past their end.
    GeometryData broken = triangle;
    // Each broken copy starts from the complete triangle, so it has one defect and the message can
    // only come from that.
    broken.normals.clear();
    EXPECT_EQ(fatalMessage([&] { createAndUploadIntoGpuMemory(broken); }),
              "An empty GeometryData::normals vector has been passed to createAndUploadIntoGpuMemory(...)");
    broken = triangle;
    broken.textureCoordinates.clear();
    EXPECT_EQ(fatalMessage([&] { createAndUploadIntoGpuMemory(broken); }),
              "An empty GeometryData::textureCoordinates vector has been passed to "
              "createAndUploadIntoGpuMemory(...)");
    broken = triangle;
    // Two normals remain for three positions.
    broken.normals.pop_back();
    EXPECT_EQ(
        fatalMessage([&] { createAndUploadIntoGpuMemory(broken); }),
        "A mismatched GeometryData::normals vector has been passed to createAndUploadIntoGpuMemory(...)");
    const GeometryBuffers buffers = createAndUploadIntoGpuMemory(triangle);
    EXPECT_EQ(buffers.numberOfIndices, 3u);
    // Each stream holds exactly its bytes: a copy of one more byte than the stream does not fit.
    const uint8_t bytes[40] = {};
    // Three positions of three floats take 36 bytes, three texture coordinates of two floats 24,
    // and three 32-bit indices 12.
    EXPECT_NE(fatalMessage([&] {
                  tarnCopyDataIntoHostCoherentBuffer(buffers.positionsBuffer, bytes, 37);
              }).find("does not fit into a buffer of 36 bytes"),
              std::string::npos);
    EXPECT_NE(fatalMessage([&] {
                  tarnCopyDataIntoHostCoherentBuffer(buffers.textureCoordinatesBuffer, bytes, 25);
              }).find("buffer of 24 bytes"),
              std::string::npos);
    EXPECT_NE(fatalMessage([&] {
                  tarnCopyDataIntoHostCoherentBuffer(buffers.indicesBuffer, bytes, 13);
              }).find("buffer of 12 bytes"),
              std::string::npos);
    destroyGeometryBuffers(buffers);
}

TEST_F(TarnMemory, EscapeClosesTheWindowOnRelease) {
    // The window is shared with the other Vulkan tests, so its close flag is cleared before the
    // check and again after it.
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    onKey(window, GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
    EXPECT_FALSE(glfwWindowShouldClose(window));
    onKey(window, GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0);
    EXPECT_TRUE(glfwWindowShouldClose(window));
    glfwSetWindowShouldClose(window, GLFW_FALSE);
}

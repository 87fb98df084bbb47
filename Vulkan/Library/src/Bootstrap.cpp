/*
 * Brings the framework up and down together with a teapot held in two Vulkan buffers, one of
 * positions and one of indices. initBaseFramework starts the framework and then has
 * loadTeapotGeometry create and fill the buffers through uploadHostVisibleBuffer. Their handles
 * live in the file-wide teapot state, which teapotGeometry hands out and destroyBaseFramework
 * releases and resets.
 */
#include <cstring>
#include <string>

#include "Diagnostics.h"
#include "Utils.h"

namespace {

struct TeapotState {
    VkBuffer positionsBuffer = VK_NULL_HANDLE;
    VkDeviceMemory positionsMemory = VK_NULL_HANDLE;
    VkBuffer indicesBuffer = VK_NULL_HANDLE;
    VkDeviceMemory indicesMemory = VK_NULL_HANDLE;
    uint32_t indexCount = 0;
} teapot;

// 512 positions of three floats make 6144 bytes, and 1728 indices of 32 bits make 6912. These
// sizes set the length of the copies, so the source arrays must hold at least as much.
constexpr VkDeviceSize teapotPositionsSize = 512 * 3 * sizeof(float);
constexpr VkDeviceSize teapotIndicesSize = 1728 * sizeof(uint32_t);

void uploadHostVisibleBuffer(VkDevice device, const void* data, VkDeviceSize size, VkBufferUsageFlags usage,
                             const char* what, VkBuffer& buffer, VkDeviceMemory& memory) {
    VkBufferCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    createInfo.size = size;
    createInfo.usage = usage;
    createInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    const VkResult created = vkCreateBuffer(device, &createInfo, nullptr, &buffer);
    if (created != VK_SUCCESS) {
        FATAL_ERROR(std::string("Failed to create buffer for teapot ") + what +
                    " with error: " + vulkanResultName(created));
    }
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    // Coherent memory lets the copy below reach the device without an explicit flush.
    memory = tarnAllocateDeviceMemory(
        size, requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    const VkResult bound = vkBindBufferMemory(device, buffer, memory, 0);
    if (bound != VK_SUCCESS) {
        FATAL_ERROR(std::string("Failed to bind the buffer memory for the teapot ") + what +
                    " with error: " + vulkanResultName(bound));
    }
    void* mapped = nullptr;
    if (vkMapMemory(device, memory, 0, size, 0, &mapped) == VK_SUCCESS) {
        std::memcpy(mapped, data, size);
        vkUnmapMemory(device, memory);
    }
}

} // namespace

bool initBaseFramework(VkInstance instance, VkSurfaceKHR surface, VkPhysicalDevice physicalDevice,
                       VkDevice device, VkQueue queue, const TarnSwapchainConfig& swapchainConfig) {
    const bool initialized =
        tarnInitFramework(instance, surface, physicalDevice, device, queue, swapchainConfig);
    // Comes after the framework's start because it asks tarnGetDevice for the device.
    loadTeapotGeometry();
    return initialized;
}

void loadTeapotGeometry() {
    // Has to stay equal to the count in teapotIndicesSize, or a draw would read past the index
    // buffer or leave part of it out.
    teapot.indexCount = 1728;
    const VkDevice device = tarnGetDevice();
    uploadHostVisibleBuffer(device, teapotTransformedPositions(), teapotPositionsSize,
                            VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, "positions", teapot.positionsBuffer,
                            teapot.positionsMemory);
    uploadHostVisibleBuffer(device, teapotIndices(), teapotIndicesSize, VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                            "indices", teapot.indicesBuffer, teapot.indicesMemory);
}

void destroyBaseFramework() {
    const VkDevice device = tarnGetDevice();
    vkFreeMemory(device, teapot.indicesMemory, nullptr);
    vkDestroyBuffer(device, teapot.indicesBuffer, nullptr);
    vkFreeMemory(device, teapot.positionsMemory, nullptr);
    vkDestroyBuffer(device, teapot.positionsBuffer, nullptr);
    // Clears the released handles, so teapotGeometry afterwards gives null buffers and an index
    // count of 0.
    teapot = TeapotState{};
    // Comes last, since the calls above still use the framework's device.
    tarnDestroyFramework();
}

TeapotGeometry teapotGeometry() {
    return {teapot.positionsBuffer, teapot.indicesBuffer, teapot.indexCount};
}

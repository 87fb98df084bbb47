/*
 * Creates Vulkan buffers and images together with the memory behind them, copies program data into
 * the buffers, and frees both again. A creation makes the Vulkan object, asks what memory it
 * needs, picks a memory type, allocates, binds, and last records the memory in the shared state's
 * bufferTable or imageTable under the object's handle. Copies, size queries and destruction start
 * from those tables, so they know an object only if it was made here. When a step of a creation
 * fails, what the earlier steps made is released before the error leaves. The tables are changed
 * without a lock, so these calls must not overlap.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Diagnostics.h"
#include "FileInput.h"
#include "TarnInternal.h"

using namespace tarn;

namespace {

// The order is alignment, type bits, size, with the bits in decimal: "16, 7, 256" means 256 bytes
// aligned to 16 that may live in memory types 0, 1 or 2.
std::string requirementsText(const VkMemoryRequirements& requirements) {
    return std::to_string(requirements.alignment) + ", " + std::to_string(requirements.memoryTypeBits) +
           ", " + std::to_string(requirements.size);
}

// Picks, among the types that the bits allow and `qualifies` accepts, the one on the largest heap;
// UINT32_MAX means none fits, and callers must test for it before using the index. For example,
// typeBits 0b1010 allows types 1 and 3; if both qualify and their heaps hold 256 MiB and 8 GiB,
// type 3 wins.
template <typename Qualifies>
uint32_t chooseMemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t typeBits,
                          Qualifies qualifies) {
    uint32_t chosen = UINT32_MAX;
    VkDeviceSize chosenHeapSize = 0;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        // Bit i of typeBits stands for memory type i; Vulkan has at most 32 types, so the shift
        // stays in range.
        if ((typeBits & (1u << i)) == 0 || !qualifies(memory.memoryTypes[i].propertyFlags)) {
            continue;
        }
        const VkDeviceSize heapSize = memory.memoryHeaps[memory.memoryTypes[i].heapIndex].size;
        // Only a strictly larger heap replaces the choice, so ties keep the lowest index.
        if (chosen == UINT32_MAX || heapSize > chosenHeapSize) {
            chosen = i;
            chosenHeapSize = heapSize;
        }
    }
    return chosen;
}

// Turns "no such type" into a fatal error, so callers get a usable index. `size` is used for the
// message alone; the choice rests on the requirements and the properties.
uint32_t bufferMemoryType(VkDeviceSize size, const VkMemoryRequirements& requirements,
                          VkMemoryPropertyFlags properties) {
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(state().physicalDevice, &memory);
    const uint32_t type = tarnChooseBufferMemoryType(memory, requirements.memoryTypeBits, properties);
    if (type == UINT32_MAX) {
        FATAL_ERROR("ERROR: Couldn't find suitable memory of size[" + std::to_string(size) +
                    "] and requirements[" + requirementsText(requirements) + "]");
    }
    return type;
}

// A CPU device's memory is first touched page by page: an image by the device's own copies and draws, a
// buffer by the program's first copy into it.
void adviseHugePagesOnCpuDevice(VkPhysicalDevice physicalDevice, VkDevice device, VkDeviceMemory memory,
                                const VkPhysicalDeviceMemoryProperties& types, uint32_t type,
                                VkDeviceSize size) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    // Mapping needs a host-visible type, and an allocation smaller than one huge page has nothing
    // to gain.
    if (size < hugePageBytes || properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU ||
        !(types.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
        return;
    }
    void* mapped = nullptr;
    // The advice is a hint, so a failed mapping is ignored. The unmapping matters: a memory object
    // can't be mapped twice at once, and the copies into a buffer map it again later. For the same
    // reason this has to run while nobody else has the memory mapped.
    if (vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) {
        adviseHugePages(mapped, size);
        vkUnmapMemory(device, memory);
    }
}

// Both public image creations end here. The physical device and device are parameters instead of
// being read from the state, but the memory is still recorded in the state's imageTable.
VkImage createImageWithMemory(VkPhysicalDevice physicalDevice, VkDevice device, uint32_t width,
                              uint32_t height, VkFormat format, VkImageUsageFlags usage, uint32_t arrayLayers,
                              VkImageCreateFlags flags, uint32_t mipLevels = 0) {
    VkImageCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    createInfo.flags = flags;
    createInfo.imageType = VK_IMAGE_TYPE_2D;
    createInfo.format = format;
    createInfo.extent = {width, height, 1};
    // Zero asks for the full chain down to 1x1; another value is passed on as it is.
    createInfo.mipLevels = mipLevels == 0 ? tarnMipLevelCount(width, height) : mipLevels;
    createInfo.arrayLayers = arrayLayers;
    createInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    createInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    createInfo.usage = usage;
    createInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The contents start undefined, so the image needs a layout transition before its first use.
    createInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    throwOnFailure(vkCreateImage(device, &createInfo, nullptr, &image), "vk::Device::createImage");

    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device, image, &requirements);
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    const uint32_t type = tarnChooseImageMemoryType(memory, requirements.memoryTypeBits);
    if (type == UINT32_MAX) {
        // Nothing else knows the image yet, so it is destroyed before the error is raised; the
        // same goes for the two failures below.
        vkDestroyImage(device, image, nullptr);
        FATAL_ERROR("ERROR: Couldn't find suitable memory for image, requirements[" +
                    requirementsText(requirements) + "]");
    }
    VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size,
                                      type};
    VkDeviceMemory imageMemory = VK_NULL_HANDLE;
    const VkResult allocated = vkAllocateMemory(device, &allocateInfo, nullptr, &imageMemory);
    if (allocated != VK_SUCCESS) {
        vkDestroyImage(device, image, nullptr);
        throwOnFailure(allocated, "vk::Device::allocateMemoryUnique");
    }
    const VkResult bound = vkBindImageMemory(device, image, imageMemory, 0);
    if (bound != VK_SUCCESS) {
        vkFreeMemory(device, imageMemory, nullptr);
        vkDestroyImage(device, image, nullptr);
        throwOnFailure(bound, "vk::Device::bindImageMemory");
    }
    adviseHugePagesOnCpuDevice(physicalDevice, device, imageMemory, memory, type, requirements.size);
    // Recorded last, so that the table holds no image whose creation failed halfway.
    state().imageTable[handleKey(image)] = imageMemory;
    return image;
}

} // namespace

uint32_t tarnMipLevelCount(uint32_t width, uint32_t height) {
    // Counted in integers: a zero extent has one level, where log2(0) would be minus infinity.
    uint32_t levels = 1;
    // Each halving of the longer side adds a level, rounding down as Vulkan does: 800x600 goes
    // 800, 400, 200, 100, 50, 25, 12, 6, 3, 1, which is 10 levels.
    for (uint32_t side = std::max(width, height); side > 1; side >>= 1) {
        ++levels;
    }
    return levels;
}

uint32_t tarnChooseBufferMemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t typeBits,
                                    VkMemoryPropertyFlags properties) {
    // Every asked-for property is needed, not just one of them: a type that is host-visible without being
    // coherent would need flushes that the copies never make, and the device could read stale data.
    return chooseMemoryType(memory, typeBits,
                            [&](VkMemoryPropertyFlags flags) { return (flags & properties) == properties; });
}

// Device-local is the one property asked for, so a type that is also host-visible can be chosen;
// on devices with a single kind of memory that may be the only match.
uint32_t tarnChooseImageMemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t typeBits) {
    return chooseMemoryType(memory, typeBits, [](VkMemoryPropertyFlags flags) {
        return (flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0;
    });
}

VkBuffer tarnCreateHostCoherentBufferWithBackingMemory(VkDeviceSize size, VkBufferUsageFlags usage) {
    REQUIRE_INITIALIZED_FOR_CREATION();
    FrameworkState& s = state();
    VkBufferCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    createInfo.size = size;
    createInfo.usage = usage;
    createInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    throwOnFailure(vkCreateBuffer(s.device, &createInfo, nullptr, &buffer), "vk::Device::createBuffer");

    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(s.device, buffer, &requirements);
    // The driver may need more than was asked for, through padding or alignment. A 100-byte buffer
    // with a requirement of 256 gets 256 bytes, yet copies stay bounded by 100.
    const VkDeviceSize allocationSize = std::max(size, requirements.size);
    uint32_t type = 0;
    // The search for a type can end in an exception, and the buffer is not in the table yet, so it
    // is destroyed here before the exception goes on.
    try {
        type = bufferMemoryType(size, requirements,
                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    } catch (...) {
        vkDestroyBuffer(s.device, buffer, nullptr);
        throw;
    }
    VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, allocationSize, type};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult allocated = vkAllocateMemory(s.device, &allocateInfo, nullptr, &memory);
    if (allocated != VK_SUCCESS) {
        vkDestroyBuffer(s.device, buffer, nullptr);
        throwOnFailure(allocated, "vk::Device::allocateMemoryUnique");
    }
    const VkResult bound = vkBindBufferMemory(s.device, buffer, memory, 0);
    if (bound != VK_SUCCESS) {
        vkFreeMemory(s.device, memory, nullptr);
        vkDestroyBuffer(s.device, buffer, nullptr);
        throwOnFailure(bound, "vk::Device::bindBufferMemory");
    }
    VkPhysicalDeviceMemoryProperties types{};
    vkGetPhysicalDeviceMemoryProperties(s.physicalDevice, &types);
    adviseHugePagesOnCpuDevice(s.physicalDevice, s.device, memory, types, type, allocationSize);
    // Both sizes are kept: `size` bounds the copies, `allocationSize` answers
    // tarnGetBufferAllocationSize.
    s.bufferTable[handleKey(buffer)] = BackingMemory{memory, size, allocationSize};
    return buffer;
}

// The buffer also becomes a valid target for transfer commands, beyond the usage asked for; the
// first fill itself is a plain copy by the host. `data` must hold at least `size` bytes.
VkBuffer tarnCreateHostCoherentBufferWithData(const void* data, VkDeviceSize size, VkBufferUsageFlags usage) {
    VkBuffer buffer =
        tarnCreateHostCoherentBufferWithBackingMemory(size, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    tarnCopyDataIntoHostCoherentBuffer(buffer, 0, data, size);
    return buffer;
}

void tarnCopyDataIntoHostCoherentBuffer(VkBuffer buffer, const void* data, VkDeviceSize size) {
    tarnCopyDataIntoHostCoherentBuffer(buffer, 0, data, size);
}

// Maps the range, copies and unmaps, with no flush, because the memory was chosen host-coherent.
// Nothing here waits for the device, so the caller must make sure that it is not using the range
// meanwhile.
void tarnCopyDataIntoHostCoherentBuffer(VkBuffer buffer, VkDeviceSize offset, const void* data,
                                        VkDeviceSize size) {
    REQUIRE_INITIALIZED_FOR_CREATION();
    FrameworkState& s = state();
    if (buffer == VK_NULL_HANDLE) {
        FATAL_ERROR("Invalid buffer handle passed to tarnCopyDataIntoHostCoherentBuffer(...)");
    }
    const auto found = s.bufferTable.find(handleKey(buffer));
    if (found == s.bufferTable.end()) {
        FATAL_ERROR(
            "Couldn't find backing memory for the given VkBuffer => Can't copy data. Have you created the "
            "buffer via tarnCreateHostCoherentBufferWithBackingMemory(...)?");
    }
    // Written as a subtraction because offset + size could wrap around for huge values; the first
    // test keeps the subtraction from going below zero. With a buffer of 100 bytes, offset 90 and
    // size 20 fail since 20 > 10, while offset 100 with size 0 passes.
    const VkDeviceSize bufferSize = found->second.size;
    // A copy past the buffer's end is a caller's mistake that would write over other memory: it stops the
    // program instead of being cut short or written anyway.
    if (offset > bufferSize || size > bufferSize - offset) {
        FATAL_ERROR("Copy of " + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                    " does not fit into a buffer of " + std::to_string(bufferSize) +
                    " bytes in tarnCopyDataIntoHostCoherentBuffer(...)");
    }
    // Vulkan doesn't allow a mapping of zero bytes, so an empty copy ends here, after its offset
    // has been checked.
    if (size == 0) {
        return;
    }
    void* mapped = nullptr;
    throwOnFailure(vkMapMemory(s.device, found->second.memory, offset, size, 0, &mapped),
                   "vk::Device::mapMemory");
    // The mapping began at `offset`, so `mapped` already points at the destination and the offset
    // must not be added again.
    std::memcpy(mapped, data, size);
    vkUnmapMemory(s.device, found->second.memory);
}

// Gives the bytes allocated, which can exceed the size asked for at creation, or 0 for a buffer
// that is not in the table.
VkDeviceSize tarnGetBufferAllocationSize(VkBuffer buffer) {
    const auto found = state().bufferTable.find(handleKey(buffer));
    return found == state().bufferTable.end() ? 0 : found->second.allocationSize;
}

// The device must have finished with the buffer, since nothing here waits for it. A handle missing
// from the table gets a warning and is still destroyed, but its memory is left alone.
void tarnDestroyHostCoherentBufferAndItsBackingMemory(VkBuffer buffer) {
    REQUIRE_INITIALIZED_FOR_DESTRUCTION();
    FrameworkState& s = state();
    if (buffer == VK_NULL_HANDLE) {
        FATAL_ERROR("Invalid buffer handle passed to tarnDestroyHostCoherentBufferAndItsBackingMemory(...)");
    }
    const auto found = s.bufferTable.find(handleKey(buffer));
    if (found == s.bufferTable.end()) {
        LOG_WARNING(
            "VkDeviceMemory for the given VkBuffer not found. Are you sure that you have created this buffer "
            "with tarnCreateHostCoherentBufferWithBackingMemory(...)? Are you sure that you haven't already "
            "destroyed this VkBuffer?");
    } else {
        vkFreeMemory(s.device, found->second.memory, nullptr);
        // With the entry gone, a later copy through the old handle stops with an error instead of
        // mapping freed memory.
        s.bufferTable.erase(found);
    }
    vkDestroyBuffer(s.device, buffer, nullptr);
}

VkImage tarnCreateDeviceLocalImageWithBackingMemory(uint32_t width, uint32_t height, VkFormat format,
                                                    VkImageUsageFlags usage, uint32_t arrayLayers,
                                                    VkImageCreateFlags flags, uint32_t mipLevels) {
    REQUIRE_INITIALIZED_FOR_CREATION();
    return createImageWithMemory(state().physicalDevice, state().device, width, height, format, usage,
                                 arrayLayers, flags, mipLevels);
}

// For callers that pass their own device handles: there is no check for initialisation, one array
// layer, and the full mip chain since mipLevels keeps its default.
// tarnDestroyImageAndItsBackingMemory frees through the state's device, so `device` must be the
// same one by then.
VkImage tarnCreateDeviceLocalImageWithBackingMemory(VkPhysicalDevice physicalDevice, VkDevice device,
                                                    uint32_t width, uint32_t height, VkFormat format,
                                                    VkImageUsageFlags usage, VkImageCreateFlags flags) {
    return createImageWithMemory(physicalDevice, device, width, height, format, usage, 1, flags);
}

// Follows the same rules as destroying a buffer: the device must be done with the image, and an
// unknown handle costs a warning while the image itself is still destroyed.
void tarnDestroyImageAndItsBackingMemory(VkImage image) {
    REQUIRE_INITIALIZED_FOR_DESTRUCTION();
    FrameworkState& s = state();
    if (image == VK_NULL_HANDLE) {
        FATAL_ERROR("Invalid image handle passed to tarnDestroyImageAndItsBackingMemory(...)");
    }
    const auto found = s.imageTable.find(handleKey(image));
    if (found == s.imageTable.end()) {
        LOG_WARNING(
            "VkDeviceMemory for the given VkImage not found. Are you sure that you have created this buffer "
            "with tarnCreateDeviceLocalImageWithBackingMemory(...)? Are you sure that you haven't already "
            "destroyed this VkImage?");
    } else {
        vkFreeMemory(s.device, found->second, nullptr);
        s.imageTable.erase(found);
    }
    vkDestroyImage(s.device, image, nullptr);
}

// The memory is neither bound nor recorded in a table, so the caller owns it and has to free it. A
// missing memory type is fatal before the allocation is tried, and a failed allocation is fatal
// too.
VkDeviceMemory tarnAllocateDeviceMemory(VkDeviceSize size, VkMemoryRequirements requirements,
                                        VkMemoryPropertyFlags properties) {
    const VkDeviceSize allocationSize = std::max(size, requirements.size);
    VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, allocationSize,
                                      bufferMemoryType(size, requirements, properties)};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result = vkAllocateMemory(state().device, &allocateInfo, nullptr, &memory);
    if (result != VK_SUCCESS) {
        FATAL_ERROR("Error allocating memory of size [" + std::to_string(size) + "] and requirements[" +
                    requirementsText(requirements) + "]\n    Error Code: " + vulkanResultName(result));
    }
    return memory;
}

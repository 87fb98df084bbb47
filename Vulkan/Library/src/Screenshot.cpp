#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "Diagnostics.h"
#include "Utils.h"

namespace {

void transitionImage(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout from, VkImageLayout to,
                     VkAccessFlags srcAccess, VkAccessFlags dstAccess) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
}

bool isBlueFirst(VkFormat format) {
    return format == VK_FORMAT_B8G8R8A8_SRGB || format == VK_FORMAT_B8G8R8A8_UNORM ||
           format == VK_FORMAT_B8G8R8A8_SNORM;
}

// Three bytes a pixel, rows from the top, from four-byte pixels `rowPitch` bytes apart.
std::vector<uint8_t> packRgb(const uint8_t* pixels, VkDeviceSize rowPitch, uint32_t width, uint32_t height,
                             bool swapChannels) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* source = pixels + y * rowPitch;
        uint8_t* row = rgb.data() + size_t(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* pixel = source + 4 * x;
            row[3 * x + 0] = swapChannels ? pixel[2] : pixel[0];
            row[3 * x + 1] = pixel[1];
            row[3 * x + 2] = swapChannels ? pixel[0] : pixel[2];
        }
    }
    return rgb;
}

// Writes the PPM into a new or regular file; false when the file could not be created or written completely.
// Opened without blocking and checked before writing: a FIFO named as the output would otherwise wait for a
// reader for ever, and a device would take the picture.
bool writePpm(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return false;
    }
    const std::string header = "P6\n" + std::to_string(width) + "\n" + std::to_string(height) + "\n255\n";
    bool written = true;
    for (const auto& [data, size] :
         {std::pair{reinterpret_cast<const uint8_t*>(header.data()), header.size()},
          std::pair{rgb.data(), rgb.size()}}) {
        for (size_t done = 0; written && done < size;) {
            const ssize_t n = write(fd, data + done, size - done);
            written = n > 0 || (n < 0 && errno == EINTR);
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    return close(fd) == 0 && written;
}

} // namespace

uint32_t findMemoryTypeIndex(uint32_t typeBits, VkPhysicalDevice physicalDevice,
                             VkMemoryPropertyFlags properties) {
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((typeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & properties) == properties) {
            return i;
        }
    }
    FATAL_ERROR("ERROR: Couldn't find suitable memory.");
}

std::vector<uint8_t> readPresentableImage(VkImage image, uint32_t width, uint32_t height, VkFormat format,
                                          VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue,
                                          uint32_t queueFamilyIndex) {
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0,
                                     queueFamilyIndex};
    VkCommandPool pool = VK_NULL_HANDLE;
    vkCreateCommandPool(device, &poolInfo, nullptr, &pool);
    VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                             VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkAllocateCommandBuffers(device, &allocateInfo, &commandBuffer));
    VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                       VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    vkBeginCommandBuffer(commandBuffer, &beginInfo);
    transitionImage(commandBuffer, image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_MEMORY_READ_BIT,
                    VK_ACCESS_TRANSFER_READ_BIT);

    VkImageCreateInfo imageInfo{};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    imageInfo.extent = {width, height, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_LINEAR;
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage destination = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkCreateImage(device, &imageInfo, nullptr, &destination));
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device, destination, &requirements);
    VkMemoryAllocateInfo memoryInfo{
        VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size,
        findMemoryTypeIndex(requirements.memoryTypeBits, physicalDevice,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkAllocateMemory(device, &memoryInfo, nullptr, &memory));
    CHECK_VULKAN_RESULT(vkBindImageMemory(device, destination, memory, 0));

    transitionImage(commandBuffer, destination, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {width, height, 1};
    vkCmdCopyImage(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    transitionImage(commandBuffer, destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT);
    transitionImage(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT);
    vkEndCommandBuffer(commandBuffer);

    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence fence = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkCreateFence(device, &fenceInfo, nullptr, &fence));
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &commandBuffer;
    CHECK_VULKAN_RESULT(vkQueueSubmit(queue, 1, &submitInfo, fence));
    CHECK_VULKAN_RESULT(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX));

    const bool swapChannels = isBlueFirst(format);
    const VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout{};
    vkGetImageSubresourceLayout(device, destination, &subresource, &layout);
    void* mapped = nullptr;
    CHECK_VULKAN_RESULT(vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped));
    std::vector<uint8_t> rgb;
    if (mapped != nullptr) {
        rgb = packRgb(static_cast<const uint8_t*>(mapped) + layout.offset, layout.rowPitch, width, height,
                      swapChannels);
    }

    vkDestroyFence(device, fence, nullptr);
    vkFreeCommandBuffers(device, pool, 1, &commandBuffer);
    vkUnmapMemory(device, memory);
    vkFreeMemory(device, memory, nullptr);
    vkDestroyImage(device, destination, nullptr);
    vkDestroyCommandPool(device, pool, nullptr);
    return rgb;
}

void saveScreenshot(std::string baseName, VkImage image, uint32_t width, uint32_t height, VkFormat format,
                    VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue,
                    uint32_t queueFamilyIndex) {
    const std::vector<uint8_t> rgb =
        readPresentableImage(image, width, height, format, device, physicalDevice, queue, queueFamilyIndex);
    const std::string path = baseName + ".ppm";
    if (rgb.empty() || !writePpm(path, rgb, width, height)) {
        FATAL_ERROR("Unable to write screenshot file [" + path + "]");
    }
    std::cout << "Screenshot saved to disk" << std::endl;
}

/*
 * Reads a presentable image back from the GPU, converts it to 8-bit RGB and saves it as a PPM
 * file. saveScreenshot drives the path: it checks the format, has readPresentableImage copy the
 * image into host-visible memory and pack it, and passes the bytes to writePpm. The image must be
 * in the present layout on entry and is returned to it. pixelLayoutOf decides both which formats
 * are accepted and how they are unpacked, so a new format starts there and may need a case in
 * packRgb.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Diagnostics.h"
#include "FileAccess.h"
#include "FileInput.h"
#include "OneTimeCommands.h"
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
    // No ownership passes between queue families, so an exclusively owned image must already
    // belong to the family of the queue that runs these commands.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Both stage masks name the transfer stage, so this orders the layout change against the copy;
    // rendering into the image has to be synchronised before it.
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
}

// How one four-byte pixel of a swapchain format becomes 8-bit red, green and blue.
enum class PixelLayout { Unknown, Rgba8, Bgra8, A2Rgb10, A2Bgr10 };

// UNORM and SRGB variants share a layout because the stored bytes are copied as they are, with no
// change of transfer curve.
PixelLayout pixelLayoutOf(VkFormat format) {
    switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
        return PixelLayout::Rgba8;
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:
        return PixelLayout::Bgra8;
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
        return PixelLayout::A2Rgb10;
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
        return PixelLayout::A2Bgr10;
    default:
        return PixelLayout::Unknown;
    }
}

uint8_t tenBitsToEight(uint32_t packed, int shift) {
    // Adding 511, about half the divisor, rounds to the nearest value instead of down: 1023 gives
    // 255, and 512 gives (130560 + 511) / 1023 = 128.
    return static_cast<uint8_t>((((packed >> shift) & 0x3ff) * 255 + 511) / 1023);
}

// Three bytes a pixel, rows from the top, from tightly packed four-byte pixels of `layout`.
std::vector<uint8_t> packRgb(const uint8_t* pixels, uint32_t width, uint32_t height, PixelLayout layout) {
    std::vector<uint8_t> rgb;
    resizeOnHugePages(rgb, size_t(width) * height * 3); // written once, front to back
    // The width is widened to size_t before multiplying, so the pixel count is not worked out in
    // 32 bits. Pixel i is read at byte 4 * i and written at 3 * i, which relies on rows without
    // padding.
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        const uint8_t* pixel = pixels + 4 * i;
        uint8_t* out = rgb.data() + 3 * i;
        uint32_t packed = 0;
        // The packed formats are defined as one 32-bit word in the host's byte order, so shifts on
        // the word find the channels. memcpy reads it without alignment or aliasing trouble.
        std::memcpy(&packed, pixel, 4);
        switch (layout) {
        case PixelLayout::Rgba8:
            out[0] = pixel[0], out[1] = pixel[1], out[2] = pixel[2];
            break;
        case PixelLayout::Bgra8:
            out[0] = pixel[2], out[1] = pixel[1], out[2] = pixel[0];
            break;
        case PixelLayout::A2Rgb10:
            // Red lies in bits 20 to 29, green in 10 to 19 and blue in 0 to 9; the two alpha bits
            // on top are dropped. A2Bgr10 swaps red and blue.
            out[0] = tenBitsToEight(packed, 20), out[1] = tenBitsToEight(packed, 10),
            out[2] = tenBitsToEight(packed, 0);
            break;
        case PixelLayout::A2Bgr10:
            out[0] = tenBitsToEight(packed, 0), out[1] = tenBitsToEight(packed, 10),
            out[2] = tenBitsToEight(packed, 20);
            break;
        case PixelLayout::Unknown:
            break;
        }
    }
    return rgb;
}

// Writes the PPM through a temporary file in its folder, renamed over the name when whole: a full disk or
// any other failure keeps a file already there as it was. Only a regular file or a link (replaced, not
// followed) is replaced: a FIFO or a device named as the output is refused. "" or the reason.
std::string writePpm(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width,
                     uint32_t height) {
    // symlink_status describes a link itself and not its target. If the status cannot be read, the
    // type is none of the three accepted below, and the name is refused too.
    std::error_code error;
    const std::filesystem::file_type there =
        std::filesystem::symlink_status(pathFromUtf8(path), error).type();
    if (there != std::filesystem::file_type::not_found && there != std::filesystem::file_type::regular &&
        there != std::filesystem::file_type::symlink) {
        return "it is not a regular file";
    }
    // A 2 by 1 image gives the header "P6", "2", "1", "255", each ended by a newline, and then six
    // raw bytes. The pixels are appended with an explicit length because zero bytes are ordinary
    // data.
    std::string ppm = "P6\n" + std::to_string(width) + "\n" + std::to_string(height) + "\n255\n";
    ppm.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
    return writeFileOver(path, ".mossglen-screenshot.", ppm);
}

} // namespace

uint32_t findMemoryTypeIndex(uint32_t typeBits, VkPhysicalDevice physicalDevice,
                             VkMemoryPropertyFlags properties) {
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        // Bit i of typeBits marks memory type i as usable: with binary 0110, types 1 and 2 are
        // considered. Comparing the masked flags with `properties` demands all the requested
        // flags, not just one of them, and the first match is taken.
        if ((typeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & properties) == properties) {
            return i;
        }
    }
    // There is no index to return here, so this relies on FATAL_ERROR ending the run.
    FATAL_ERROR("ERROR: Couldn't find suitable memory.");
}

bool screenshotFormatSupported(VkFormat format) {
    return pixelLayoutOf(format) != PixelLayout::Unknown;
}

std::vector<uint8_t> readPresentableImage(VkImage image, uint32_t width, uint32_t height, VkFormat format,
                                          VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue,
                                          uint32_t queueFamilyIndex) {
    // Settled before any Vulkan object exists, so this early return has nothing to release.
    const PixelLayout layout = pixelLayoutOf(format);
    if (layout == PixelLayout::Unknown) {
        return {};
    }
    // The pixels are copied as they are stored, into a buffer, and converted from the image's real format.
    const VkDeviceSize bytes = VkDeviceSize{width} * height * 4;
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = bytes;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer destination = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkCreateBuffer(device, &bufferInfo, nullptr, &destination));
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, destination, &requirements);
    // The size comes from the requirements, which may exceed the pixel bytes. Host-visible memory
    // can be mapped, and coherent memory spares an explicit invalidate before the pixels are read.
    VkMemoryAllocateInfo memoryInfo{
        VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size,
        findMemoryTypeIndex(requirements.memoryTypeBits, physicalDevice,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    CHECK_VULKAN_RESULT(vkAllocateMemory(device, &memoryInfo, nullptr, &memory));
    CHECK_VULKAN_RESULT(vkBindBufferMemory(device, destination, memory, 0));
    // Mapped before the copy, so that the copy into it meets huge pages where the memory is the host's.
    void* mapped = nullptr;
    CHECK_VULKAN_RESULT(vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped));
    if (mapped != nullptr) {
        adviseHugePages(mapped, bytes);
    }

    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0,
                                     queueFamilyIndex};
    VkCommandPool pool = VK_NULL_HANDLE;
    if (vkCreateCommandPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS) {
        FATAL_ERROR("Unable to read the frame back: no command pool could be made");
    }
    const VkCommandBuffer commandBuffer = beginOneTimeCommands(device, pool);
    // The old layout must be the image's real one, or its contents are not preserved through the
    // change.
    transitionImage(commandBuffer, image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_MEMORY_READ_BIT,
                    VK_ACCESS_TRANSFER_READ_BIT);
    // bufferRowLength and bufferImageHeight stay zero, which means tightly packed rows, as packRgb
    // expects.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination, 1,
                           &region);
    // Makes the copy's writes visible to reads by the host; waiting for the submission to finish
    // does not do that by itself.
    VkBufferMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = destination;
    toHost.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                         nullptr, 1, &toHost, 0, nullptr);
    // Puts the image back as it was found, so that it can still be presented.
    transitionImage(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT);
    // The wait must end before the mapped pixels are read below, and before the buffer and pool
    // that the commands use are destroyed.
    submitOneTimeCommandsAndWait(device, pool, queue, commandBuffer);

    std::vector<uint8_t> rgb;
    if (mapped != nullptr) {
        rgb = packRgb(static_cast<const uint8_t*>(mapped), width, height, layout);
    }

    vkUnmapMemory(device, memory);
    vkDestroyBuffer(device, destination, nullptr);
    vkFreeMemory(device, memory, nullptr);
    vkDestroyCommandPool(device, pool, nullptr);
    return rgb;
}

// Each failure found here ends the run with a message that names the file. The extension is added
// whatever the name holds, so "shot.ppm" becomes "shot.ppm.ppm".
void saveScreenshot(std::string baseName, VkImage image, uint32_t width, uint32_t height, VkFormat format,
                    VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue,
                    uint32_t queueFamilyIndex) {
    const std::string path = baseName + ".ppm";
    // Asked ahead of the read so that the message can name the format; readPresentableImage would
    // just return an empty vector for it.
    if (!screenshotFormatSupported(format)) {
        FATAL_ERROR("Unable to write screenshot file [" + path + "]: the swapchain's format (" +
                    std::to_string(format) + ") has no conversion to 8-bit RGB");
    }
    const std::vector<uint8_t> rgb =
        readPresentableImage(image, width, height, format, device, physicalDevice, queue, queueFamilyIndex);
    if (rgb.empty()) {
        FATAL_ERROR("Unable to write screenshot file [" + path + "]: the image could not be read back");
    }
    if (const std::string failure = writePpm(path, rgb, width, height); !failure.empty()) {
        FATAL_ERROR("Unable to write screenshot file [" + path + "]: " + failure);
    }
    std::cout << "Screenshot saved to disk" << std::endl;
}

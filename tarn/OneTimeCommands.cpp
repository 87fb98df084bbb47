/*
 * Wraps a single recording in a begin call and a submit call that blocks until the device is done.
 * The caller records between the two, and the second call frees the buffer, so the handle is dead
 * afterwards. Both frees come before the fatal error is raised.
 */
#include "OneTimeCommands.h"

#include <string>

#include "Diagnostics.h"

namespace {

void require(VkResult result, const char* step) {
    if (result != VK_SUCCESS) {
        FATAL_ERROR(std::string("Unable to ") + step + " one-time commands: " + vulkanResultName(result));
    }
}

} // namespace

VkCommandBuffer beginOneTimeCommands(VkDevice device, VkCommandPool pool) {
    const VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                                   pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    require(vkAllocateCommandBuffers(device, &allocateInfo, &commandBuffer), "allocate the buffer of");
    const VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                             VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    const VkResult begun = vkBeginCommandBuffer(commandBuffer, &beginInfo);
    // A failed begin frees the buffer first, then goes through `require` for the message.
    if (begun != VK_SUCCESS) {
        vkFreeCommandBuffers(device, pool, 1, &commandBuffer);
        require(begun, "begin");
    }
    return commandBuffer;
}

void submitOneTimeCommandsAndWait(VkDevice device, VkCommandPool pool, VkQueue queue,
                                  VkCommandBuffer commandBuffer) {
    VkResult result = vkEndCommandBuffer(commandBuffer);
    // `step` changes with each call made, so the message names the last one tried; after a failure
    // the later blocks are skipped.
    const char* step = "end";
    VkFence fence = VK_NULL_HANDLE;
    if (result == VK_SUCCESS) {
        const VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
        result = vkCreateFence(device, &fenceInfo, nullptr, &fence);
        step = "make the fence of";
    }
    if (result == VK_SUCCESS) {
        VkSubmitInfo submitInfo{};
        submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &commandBuffer;
        result = vkQueueSubmit(queue, 1, &submitInfo, fence);
        step = "submit";
    }
    if (result == VK_SUCCESS) {
        result = vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
        step = "wait for";
    }
    // Reached on success and failure alike; the fence may still be null here, which vkDestroyFence
    // accepts.
    vkDestroyFence(device, fence, nullptr);
    vkFreeCommandBuffers(device, pool, 1, &commandBuffer);
    require(result, step);
}

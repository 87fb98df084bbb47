#pragma once
// Work recorded once and submitted once (uploads, read-backs, the overlay's fonts): one way to begin it and
// one way to submit it and wait.

#include <cstdint>

#include <vulkan/vulkan.h>

// A primary command buffer of `pool`, begun for one submission. A fatal error when it cannot be allocated or
// begun: nothing is ever recorded into a buffer that does not exist.
VkCommandBuffer beginOneTimeCommands(VkDevice device, VkCommandPool pool);
// Ends `commandBuffer`, submits it on `queue`, waits until the device has done it and frees it. A fatal
// error, naming the step, when any step fails.
void submitOneTimeCommandsAndWait(VkDevice device, VkCommandPool pool, VkQueue queue,
                                  VkCommandBuffer commandBuffer);

/*
 * Checks chooseSwapchainExtent against a table of surface and window sizes; filling in a
 * capabilities structure is enough, so no device is needed.
 */
#include <gtest/gtest.h>

#include "VulkanSetup.h"

TEST(SwapchainExtent, TheSurfaceDecidesWhereItCanOtherwiseTheWindowWithinLimits) {
    // UINT32_MAX is Vulkan's sign that the swapchain sets the size. Each side is clamped
    // separately: in the last row 0 rises to 16 and 5000 drops to 4096.
    const struct {
        VkExtent2D current;
        VkExtent2D window;
        VkExtent2D expected;
    } cases[] = {
        {{1280, 720}, {1920, 1080}, {1280, 720}},           // the surface's own extent wins
        {{0, 0}, {1920, 1080}, {0, 0}},                     // minimised
        {{UINT32_MAX, UINT32_MAX}, {800, 600}, {800, 600}}, // left to the window
        {{UINT32_MAX, UINT32_MAX}, {0, 5000}, {16, 4096}},  // clamped to the limits
    };
    for (const auto& c : cases) {
        VkSurfaceCapabilitiesKHR capabilities{};
        capabilities.currentExtent = c.current;
        capabilities.minImageExtent = {16, 16};
        capabilities.maxImageExtent = {4096, 4096};
        const VkExtent2D extent = chooseSwapchainExtent(capabilities, c.window);
        EXPECT_EQ(extent.width, c.expected.width) << c.current.width << " " << c.window.width;
        EXPECT_EQ(extent.height, c.expected.height) << c.current.height << " " << c.window.height;
    }
}

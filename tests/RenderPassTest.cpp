/*
 * Draws two overlapping squares and reads pixels back to see which one ends up on top. The near
 * square is drawn first in both tests, so the centre pixel tells a depth test (red stays) from
 * plain draw order (green overwrites it). Pixels near the corners show where the squares leave the
 * clear colour alone.
 */
#include <gtest/gtest.h>

#include "Tarn.h"
#include "TestSupport.h"

namespace {
using Rgb = std::array<uint8_t, 3>;
const Rgb red{255, 0, 0};
const Rgb green{0, 255, 0};
// The clear colour as the sRGB swapchain stores it.
const Rgb clearColour{105, 170, 164};
} // namespace

class RenderPass : public VulkanTest {
  protected:
    // A red square near the camera, then a green one behind it.
    Capture drawNearThenFar(bool withDepth) {
        initFramework(withDepth);
        VkPipeline near = VK_NULL_HANDLE;
        VkPipeline far = VK_NULL_HANDLE;
        captureOutput([&] {
            near = tarnCreateGraphicsPipeline(squarePipelineConfig(constantColourShader("1, 0, 0, 1")), true);
            far = tarnCreateGraphicsPipeline(squarePipelineConfig(constantColourShader("0, 1, 0, 1")), true);
        });
        // The depths run against the draw order: with the far square first, red would win with or
        // without a depth buffer.
        const Capture capture = drawSquares({{near, 0.25f}, {far, 0.75f}}, withDepth);
        tarnDestroyGraphicsPipeline(near);
        tarnDestroyGraphicsPipeline(far);
        return capture;
    }
};

TEST_F(RenderPass, WithDepthTheNearerSquareHidesTheFartherOne) {
    const Capture capture = drawNearThenFar(true);
    EXPECT_EQ(capture.pixel(2, 2), clearColour);
    EXPECT_EQ(capture.pixel(fixtureWidth / 2, fixtureHeight / 2), red);
    EXPECT_EQ(capture.pixel(fixtureWidth - 3, fixtureHeight - 3), clearColour);
}

TEST_F(RenderPass, WithoutDepthTheLastDrawWins) {
    const Capture capture = drawNearThenFar(false);
    EXPECT_EQ(capture.pixel(2, 2), clearColour);
    EXPECT_EQ(capture.pixel(fixtureWidth / 2, fixtureHeight / 2), green);
}

#include <cmath>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "FrameLoop.h"
#include "Input.h"
#include "Lifecycle.h"
#include "Settings.h"
#include "Tarn.h"
#include "TarnInternal.h"
#include "TestSupport.h"

namespace {
ObjectUniforms readUniforms(VkBuffer buffer) {
    const std::vector<uint8_t> bytes = readTarnBuffer(buffer, sizeof(ObjectUniforms));
    ObjectUniforms block{};
    std::memcpy(&block, bytes.data(), std::min(bytes.size(), sizeof block));
    return block;
}

} // namespace

// The whole program in this process: start-up, a few hundred frames and shutdown, with the validation layer
// watching (captureOutput fails on messages in the layer's own format, the count on the framework's).
TEST(FrameLoop, HundredsOfFramesWriteTheirUniforms) {
    Application app;
    const char* arguments[] = {"mossglen"};
    const uint64_t messagesBefore = tarnValidationWarningAndErrorCount();
    captureOutput([&] { startUp(app, 1, arguments); });
    // Memory freed between frames stays with the process for the next frame.
    {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 1024; ++i) {
            blocks.emplace_back(new char[64 << 10]);
            blocks.back()[0] = 1;
        }
        const size_t heldWithBlocks = mallinfo2().arena;
        while (!blocks.empty()) {
            blocks.pop_back();
        }
        EXPECT_GE(mallinfo2().arena + (1 << 20), heldWithBlocks) << "freed memory went back to the system";
    }
    // Frames keep no memory: once the first frames have filled the caches, the heap in use stays put.
    size_t heapAfterWarmUp = 0;
    for (int frame = 0; frame < 150; ++frame) {
        ASSERT_TRUE(renderFrame(app)) << "frame " << frame;
        if (frame == 19) {
            heapAfterWarmUp = mallinfo2().uordblks;
        }
    }
    EXPECT_LT(mallinfo2().uordblks, heapAfterWarmUp + (32u << 20)) << "130 frames kept memory";
    // Re-created swapchains leave nothing behind (the layer reports leaks at shutdown), and reloaded
    // pipelines and the F1/F2 variants keep drawing into the new framebuffers.
    for (int recreation = 0; recreation < 3; ++recreation) {
        const VkSwapchainKHR previous = app.vulkan.swapchain;
        ASSERT_TRUE(recreateSwapchainResources(app));
        EXPECT_NE(app.vulkan.swapchain, previous);
        // The framework draws into the new swapchain too.
        EXPECT_EQ(tarn::state().swapchain, app.vulkan.swapchain);
        EXPECT_EQ(tarn::state().swapchainImages[0].colorAttachmentImageDetails.imageHandle,
                  app.vulkan.swapchainImages[0]);
        ASSERT_TRUE(renderFrame(app));
    }
    captureOutput([] { tarnHotReloadPipelines(); });
    wireframeEnabled = 1;
    cullModeIndex = 2;
    ASSERT_TRUE(renderFrame(app));
    ASSERT_TRUE(recreateSwapchainResources(app));
    ASSERT_TRUE(renderFrame(app));
    wireframeEnabled = 0;
    cullModeIndex = 0;
    ASSERT_TRUE(renderFrame(app));
    EXPECT_EQ(app.extent.width, app.vulkan.swapchainExtent.width);
    EXPECT_FLOAT_EQ(std::abs(app.camera->projectionMatrix[1][1] / app.camera->projectionMatrix[0][0]),
                    static_cast<float>(app.extent.width) / static_cast<float>(app.extent.height));

    const glm::mat4 viewProjection = app.camera->getViewProjectionMatrix();
    for (size_t i = 0; i < sceneObjectCount; ++i) {
        const ObjectPlacement& placement = sceneObjectPlacements[i];
        const ObjectUniforms block = readUniforms(app.objects[i].uniformBuffer);
        EXPECT_EQ(block.model, objectModelMatrix(placement.translation, placement.scale)) << i;
        EXPECT_EQ(block.viewProjection, viewProjection) << i;
        EXPECT_EQ(block.cameraPosition, glm::vec4(app.camera->getPosition(), 1.0f)) << i;
        EXPECT_EQ(block.isWater, placement.isWater ? 1 : 0) << i;
        EXPECT_FLOAT_EQ(block.time, lastFrameTime) << i;
        EXPECT_GT(block.time, 0.0f) << i;
    }
    // The particles are drawn in world space with the same camera.
    const ObjectUniforms particles = readUniforms(app.particleUniformBuffer);
    EXPECT_EQ(particles.model, glm::mat4(1.0f));
    EXPECT_EQ(particles.viewProjection, viewProjection);
    EXPECT_EQ(particles.isWater, 0);
    EXPECT_FLOAT_EQ(particles.time, lastFrameTime);

    captureOutput([&] { shutDown(app); });
    EXPECT_EQ(tarnValidationWarningAndErrorCount(), messagesBefore);
}

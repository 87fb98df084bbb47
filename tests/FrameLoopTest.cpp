#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "FrameLoop.h"
#include "Lifecycle.h"
#include "Tarn.h"
#include "TestSupport.h"

// The whole program in this process: start-up, a few hundred frames and shutdown, with the validation layer
// watching and the frame command buffers counted.
TEST(FrameLoop, HundredsOfFramesKeepNoCommandBufferBetweenFrames) {
    Application app;
    const char* arguments[] = {"mossglen"};
    const uint64_t messagesBefore = tarnValidationWarningAndErrorCount();
    captureOutput([&] { startUp(app, 1, arguments); });
    for (int frame = 0; frame < 200; ++frame) {
        renderFrame(app);
        ASSERT_EQ(liveFrameCommandBuffers(), 0) << "after frame " << frame;
    }
    captureOutput([&] { shutDown(app); });
    EXPECT_EQ(tarnValidationWarningAndErrorCount(), messagesBefore);
}

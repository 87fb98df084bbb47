#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "FrameLoop.h"
#include "Input.h"
#include "Lifecycle.h"
#include "Overlay.h"
#include "Presentation.h"
#include "Reload.h"
#include "Settings.h"
#include "Shaders.h"
#include "Tarn.h"
#include "TarnInternal.h"
#include "ShaderText.h"
#include "TestSupport.h"
#include "Utils.h"
#include "WindowPicture.h"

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
    // The dispatch reaches every particle: none still carries the start data's age of -0.5. (An age the
    // shader gives can round to a hair below 0.)
    const std::vector<uint8_t> particleBytes =
        readTarnBuffer(app.scene.particleBuffer, sizeof(ParticleRecord) * particleCount);
    std::vector<ParticleRecord> moved(particleCount);
    std::memcpy(moved.data(), particleBytes.data(),
                std::min(particleBytes.size(), moved.size() * sizeof moved[0]));
    EXPECT_EQ(
        std::count_if(moved.begin(), moved.end(), [](const ParticleRecord& p) { return p.state.x == -0.5f; }),
        0);
    // Re-created swapchains leave nothing behind (the layer reports leaks at shutdown), and reloaded
    // pipelines and the F1/F2 variants keep drawing into the new framebuffers.
    for (int recreation = 0; recreation < 3; ++recreation) {
        const VkSwapchainKHR previous = app.vulkan.swapchain;
        app.presentation.swapchainStale = true; // as when the swapchain reports that it is out of date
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
    app.presentation.swapchainStale = true;
    ASSERT_TRUE(recreateSwapchainResources(app));
    ASSERT_TRUE(renderFrame(app));
    wireframeEnabled = 0;
    cullModeIndex = 0;
    ASSERT_TRUE(renderFrame(app));
    EXPECT_EQ(app.presentation.extent.width, app.vulkan.swapchainExtent.width);
    EXPECT_FLOAT_EQ(std::abs(app.camera->projectionMatrix[1][1] / app.camera->projectionMatrix[0][0]),
                    static_cast<float>(app.presentation.extent.width) /
                        static_cast<float>(app.presentation.extent.height));

    const glm::mat4 viewProjection = app.camera->getViewProjectionMatrix();
    for (size_t i = 0; i < sceneObjectCount; ++i) {
        const ObjectPlacement& placement = sceneObjectPlacements[i];
        const ObjectUniforms block = readUniforms(app.scene.objects[i].uniformBuffer);
        EXPECT_EQ(block.model, objectModelMatrix(placement.translation, placement.scale)) << i;
        EXPECT_EQ(block.viewProjection, viewProjection) << i;
        EXPECT_EQ(block.cameraPosition, glm::vec4(app.camera->getPosition(), 1.0f)) << i;
        EXPECT_EQ(block.isWater, placement.isWater ? 1 : 0) << i;
        EXPECT_FLOAT_EQ(block.time, lastFrameTime) << i;
        EXPECT_GT(block.time, 0.0f) << i;
    }
    // The particles are drawn in world space with the same camera.
    const ObjectUniforms particles = readUniforms(app.scene.particleUniformBuffer);
    EXPECT_EQ(particles.model, glm::mat4(1.0f));
    EXPECT_EQ(particles.viewProjection, viewProjection);
    EXPECT_EQ(particles.isWater, 0);
    EXPECT_FLOAT_EQ(particles.time, lastFrameTime);

    captureOutput([&] { shutDown(app); });
    EXPECT_EQ(tarnValidationWarningAndErrorCount(), messagesBefore);
}

namespace {
// About a second of work per frame on a software device: long enough to miss a short frame timeout, short
// enough to wait for afterwards.
const char* slowSimulation = R"(#version 450
layout(local_size_x = 256) in;
struct ParticleRecord { vec4 position; vec4 velocity; vec4 state; };
layout(set = 0, binding = 5) buffer Particles { ParticleRecord particles[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= 100000u) { return; }
    uint n = i;
    for (uint k = 0u; k < 20000u; ++k) { n = n * 1664525u + 1013904223u; }
    particles[i].state.w = float(n & 255u);
}
)";
} // namespace

namespace {
// The simulation pipeline above, for the scene's particle layout.
VkPipeline createSlowSimulation(const Application& app) {
    const std::vector<uint32_t> spirv =
        compileGlslToSpirv(slowSimulation, "slow.comp", VK_SHADER_STAGE_COMPUTE_BIT);
    VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0,
                                        spirv.size() * sizeof(uint32_t), spirv.data()};
    VkShaderModule module = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateShaderModule(app.vulkan.device, &moduleInfo, nullptr, &module), VK_SUCCESS);
    VkComputePipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                          nullptr,
                          0,
                          VK_SHADER_STAGE_COMPUTE_BIT,
                          module,
                          "main",
                          nullptr};
    pipelineInfo.layout = app.scene.pipelines.particlePipelineLayout;
    VkPipeline slow = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateComputePipelines(app.vulkan.device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &slow),
              VK_SUCCESS);
    vkDestroyShaderModule(app.vulkan.device, module, nullptr);
    return slow;
}
} // namespace

// A frame that does not finish within the renderer's frame timeout ends the run with a report of the
// pipelines and their shader files, instead of a wait without end.
TEST(FrameLoop, AFrameThatDoesNotFinishInTimeEndsTheRunNamingThePipelines) {
    Application app;
    const char* arguments[] = {"mossglen"};
    captureOutput([&] { startUp(app, 1, arguments); });
    ASSERT_TRUE(renderFrame(app));
    const VkPipeline slow = createSlowSimulation(app);

    const VkPipeline shipped = app.scene.pipelines.particleComputePipeline;
    app.scene.pipelines.particleComputePipeline = slow;
    app.settings.frameTimeoutSeconds = 0.05;
    std::string message;
    const std::string output = captureOutput([&] {
        try {
            renderFrame(app);
        } catch (const DeviceUnresponsive& error) {
            message = error.what();
        }
    });
    // What the frame held, then the pipelines and their files.
    size_t triangles = 0;
    for (const SceneObject& object : app.scene.objects) {
        triangles += object.geometry.numberOfIndices / 3;
    }
    EXPECT_EQ(
        message.rfind("A frame did not finish within 0.05 s (the renderer setting frame_timeout). It held " +
                          std::to_string(triangles) +
                          " triangles of 7 models and 100000 particles, drawn "
                          "by 3 graphics pipelines after one compute dispatch; a shader may run without "
                          "end, or the models ask more than the device draws in that time. The pipelines "
                          "in use and the shader files they were last built from:\n",
                      0),
        0u)
        << message;
    EXPECT_NE(message.find("particle simulation: assets/shaders/particle.comp"), std::string::npos)
        << message;
    EXPECT_NE(message.find("water: assets/shaders/waterTexture.vert assets/shaders/water.tesc"),
              std::string::npos);
    EXPECT_NE(output.find("ERROR:   " + message), std::string::npos);
    EXPECT_EQ(message.find("The last reload"), std::string::npos) << "no reload went in use: " << message;

    // This device does finish: wait for it, then end the run as usual.
    vkDeviceWaitIdle(app.vulkan.device);
    app.scene.pipelines.particleComputePipeline = shipped;
    vkDestroyPipeline(app.vulkan.device, slow, nullptr);
    captureOutput([&] { shutDown(app); });
}

// A frame that runs away just after a reload went in use names the reload's files too: the writer saved them
// seconds ago.
TEST(FrameLoop, AFrameThatRunsAwayAfterAReloadNamesTheReloadsFiles) {
    Application app;
    const char* arguments[] = {"mossglen"};
    captureOutput([&] { startUp(app, 1, arguments); });
    captureOutput([&] {
        requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/water.tese"}});
        ASSERT_TRUE(framesUntilReloaded(app));
    });
    ASSERT_TRUE(tarnLastReload().succeeded);
    const VkPipeline slow = createSlowSimulation(app);
    const VkPipeline shipped = app.scene.pipelines.particleComputePipeline;
    app.scene.pipelines.particleComputePipeline = slow;
    app.settings.frameTimeoutSeconds = 0.05;
    std::string message;
    captureOutput([&] {
        try {
            renderFrame(app);
        } catch (const DeviceUnresponsive& error) {
            message = error.what();
        }
    });
    EXPECT_NE(message.find("\n         The last reload, of water.tese, went in use "), std::string::npos)
        << message;
    EXPECT_NE(message.find(" s before: its shaders are the likeliest cause."), std::string::npos) << message;
    vkDeviceWaitIdle(app.vulkan.device);
    app.scene.pipelines.particleComputePipeline = shipped;
    vkDestroyPipeline(app.vulkan.device, slow, nullptr);
    captureOutput([&] { shutDown(app); });
}

// What works beside the frames when a frame runs past the timeout: a picture written (F12), a sequence's
// frame written, a reload waiting for the compiler.
enum class WorkBesideTheFrames { Picture, SequenceFrame, Reload };

class AFrameTimeout : public ::testing::TestWithParam<WorkBesideTheFrames> {};

// The timeout's exception leaves the frame loop through the program's state, whose threads are all joined on
// the way: it reaches the handler in main (its ERROR line and exit 1) instead of ending the process.
TEST_P(AFrameTimeout, AfterWorkBesideTheFramesStillReachesTheHandler) {
    std::optional<HeldCompiler> heldCompiler;
    VkDevice device = VK_NULL_HANDLE;
    Overlay overlay;
    std::string message;
    captureOutput([&] {
        try {
            Application app;
            const char* arguments[] = {"mossglen"};
            startUp(app, 1, arguments);
            ASSERT_TRUE(renderFrame(app));
            device = app.vulkan.device;
            const VkPipeline slow = createSlowSimulation(app); // compiled before any compile is held
            WorkingCopy copy; // pictures and edits go to a directory of their own
            const std::vector<uint8_t> rgb(4 * 4 * 3, 200);
            switch (GetParam()) {
            case WorkBesideTheFrames::Picture:
                savePictureBesideTheFrames(app.tooling.pictures, rgb, 4, 4);
                break;
            case WorkBesideTheFrames::SequenceFrame:
                savePictureOfSequence(app.tooling.pictures, "s-0000.png", rgb, 4, 4, false);
                break;
            case WorkBesideTheFrames::Reload:
                writeFile("assets/shaders/water.tese", readFile("assets/shaders/water.tese") + "\n// edit\n");
                heldCompiler.emplace();
                requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/water.tese"}});
                ASSERT_TRUE(renderFrame(app));
                ASSERT_TRUE(reloadRunning(app.tooling.reload));
                break;
            }
            // The picture's thread has finished its work, but nothing has joined it yet.
            for (int wait = 0; wait < 2000 && !app.tooling.pictures.jobs.empty() &&
                               !app.tooling.pictures.jobs.front()->done;
                 ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            app.scene.pipelines.particleComputePipeline = slow;
            app.settings.frameTimeoutSeconds = 0.05;
            overlay = app.tooling.overlay;
            renderFrame(app);
        } catch (const DeviceUnresponsive& error) {
            message = error.what();
        }
    });
    EXPECT_EQ(message.rfind("A frame did not finish within 0.05 s", 0), 0u) << message;
    // The device does finish. The program's own objects are left, as a run that ends here leaves them; the
    // frameworks and the window library go, so that the next case starts as a run does.
    if (device != VK_NULL_HANDLE) {
        vkDeviceWaitIdle(device);
        Application remains;
        remains.vulkan.device = device;
        remains.tooling.overlay = overlay;
        destroyOverlay(remains.vulkan, remains.input, remains.tooling);
        captureOutput([] { destroyBaseFramework(); });
    }
    glfwTerminate();
}

std::string workName(const ::testing::TestParamInfo<WorkBesideTheFrames>& info) {
    const char* const names[] = {"Picture", "SequenceFrame", "Reload"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(FrameLoop, AFrameTimeout,
                         ::testing::Values(WorkBesideTheFrames::Picture, WorkBesideTheFrames::SequenceFrame,
                                           WorkBesideTheFrames::Reload),
                         workName);

// The start-up warm-up compiles the simulation with a dispatch of its own: the scene's particles start as
// they were made, not one step ahead.
TEST(FrameLoop, TheWarmUpLeavesTheScenesParticlesAsTheyWereMade) {
    Application app;
    const char* arguments[] = {"mossglen"};
    captureOutput([&] { startUp(app, 1, arguments); });
    const std::vector<ParticleRecord> made = makeInitialParticles();
    const std::vector<uint8_t> bytes =
        readTarnBuffer(app.scene.particleBuffer, made.size() * sizeof(ParticleRecord));
    ASSERT_EQ(bytes.size(), made.size() * sizeof(ParticleRecord));
    EXPECT_EQ(std::memcmp(bytes.data(), made.data(), bytes.size()), 0);
    captureOutput([&] { shutDown(app); });
}

// F5 reloads every pipeline of the program unit by unit: a shader that fails keeps its unit's handles as
// they were, with a report naming the file and line, while every other unit goes in use.
TEST(FrameLoop, F5ReloadsEveryUnitThatBuilds) {
    Application app;
    const char* arguments[] = {"mossglen"};
    captureOutput([&] { startUp(app, 1, arguments); });
    ASSERT_TRUE(renderFrame(app));
    WorkingCopy copy;
    const std::string shippedTese = readFile("assets/shaders/water.tese");
    constexpr size_t water = 7; // in pipelinesInUse: six variants, the textured objects', the water's, ...

    const struct {
        const char* name;
        std::function<void()> breakage;
        std::string failure;
    } failures[] = {
        {"syntax error",
         [] { writeFile("assets/shaders/water.tese", readFile("assets/shaders/water.tese") + "\nbroken\n"); },
         "Failed to parse shader [assets/shaders/water.tese]: assets/shaders/water.tese:" +
             std::to_string(std::count(shippedTese.begin(), shippedTese.end(), '\n') + 2) +
             ": error: syntax error"},
        {"misfit",
         [&] {
             writeFile("assets/shaders/water.tese",
                       readFile(std::string(MOSSGLEN_SOURCE_DIR) +
                                "/tests/data/hostile-shaders/evaluation-input-wider.water.tese"));
         },
         "assets/shaders/water.tese:5: error: the shader reads input location 1, component 3"},
        {"deleted", [] { std::filesystem::remove("assets/shaders/water.tese"); },
         "Unable to load file[assets/shaders/water.tese]: "},
    };
    for (const auto& c : failures) {
        const std::vector<VkPipeline> before = pipelinesInUse(app);
        c.breakage();
        const std::string output = captureOutput([] { tarnHotReloadPipelines(); });
        EXPECT_FALSE(tarnLastReload().succeeded) << c.name;
        EXPECT_EQ(tarnLastReload().failure.rfind(c.failure, 0), 0u)
            << c.name << ": " << tarnLastReload().failure;
        EXPECT_NE(output.find("waterTexture.frag keep their previous build: " + c.failure), std::string::npos)
            << c.name << "\n"
            << output;
        const std::vector<VkPipeline> after = pipelinesInUse(app);
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i] == before[i], i == water) << c.name << ": pipeline " << i;
        }
        writeFile("assets/shaders/water.tese", shippedTese);
        ASSERT_TRUE(renderFrame(app)) << c.name;
    }
    const std::vector<VkPipeline> before = pipelinesInUse(app);

    // A reload that succeeds replaces all of them, and the dispatch follows the new local size.
    writeFile("assets/shaders/particle.comp",
              readFile(std::string(MOSSGLEN_SOURCE_DIR) +
                       "/tests/data/fitting-shaders/local-size-64.particle.comp"));
    captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_TRUE(tarnLastReload().succeeded) << tarnLastReload().failure;
    EXPECT_EQ(tarnLastReload().pipelineCount, 10u);
    const std::vector<VkPipeline> after = pipelinesInUse(app);
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_NE(after[i], before[i]) << i;
    }
    EXPECT_EQ(app.scene.pipelines.particleWorkgroupCount, particleWorkgroupCount(64));
    ASSERT_TRUE(renderFrame(app));
    captureOutput([&] { shutDown(app); });
}

// Between the check that the window is drawable and the swapchain's build, the window shrinks below what the
// frameworks draw into: the re-creation goes back to waiting instead of ending the run, and draws again at
// the size the window grows back to. Size events that change nothing keep the swapchain.
TEST(FrameLoop, ARecreationRacingAShrinkingWindowWaitsForItToGrow) {
    Application app;
    startUpWindowed(app);
    ASSERT_EQ(app.presentation.extent.width, 640u);
    std::string output;

    app.input.framebufferResized = true;
    const VkSwapchainKHR kept = app.vulkan.swapchain;
    captureOutput([&] { ASSERT_TRUE(renderFrame(app)); });
    EXPECT_EQ(app.vulkan.swapchain, kept) << "a size event that changed nothing re-created the swapchain";

    int builds = 0;
    int waits = 0;
    app.seams.beforeSwapchainBuild = [&] {
        // Nothing views the depth image or the old swapchain's images when they go.
        EXPECT_TRUE(tarn::state().imageViews.empty());
        EXPECT_TRUE(tarn::state().framebuffers.empty());
        EXPECT_TRUE(app.presentation.renderPass.framebuffers.empty());
        EXPECT_EQ(app.presentation.depthImage, VK_NULL_HANDLE);
        if (builds++ == 0) {
            resizeWindow(app.window, 100, 100);
        }
    };
    app.seams.waitForWindowEvents = [&] {
        if (waits++ == 0) {
            resizeWindow(app.window, 800, 600);
        }
    };
    app.presentation.swapchainStale = true;
    output = captureOutput([&] { ASSERT_TRUE(renderFrame(app)); });
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(app.presentation.extent.width, 800u);
    EXPECT_EQ(app.presentation.extent.height, 600u);
    EXPECT_NE(output.find(
                  "WARNING: The window's drawable area is 100 x 100, below the 128 x 128 the renderer draws "
                  "into; waiting for it to grow"),
              std::string::npos)
        << output;
    EXPECT_EQ(tarnValidationWarningAndErrorCount(), 0u);
    captureOutput([&] { shutDown(app); });
}

// A hidden (unmapped or minimised) window keeps its size but is not drawn until it is shown again.
TEST(FrameLoop, AHiddenWindowIsNotDrawnUntilShown) {
    Application app;
    startUpWindowed(app);
    glfwHideWindow(app.window);
    int waits = 0;
    app.seams.waitForWindowEvents = [&] {
        ++waits;
        glfwWaitEventsTimeout(0.01);
        if (waits == 3) {
            glfwShowWindow(app.window);
        }
    };
    ASSERT_TRUE(renderFrame(app));
    EXPECT_GE(waits, 3);
    // Closed while hidden: the frame loop ends without drawing.
    glfwHideWindow(app.window);
    app.seams.waitForWindowEvents = [&] { glfwSetWindowShouldClose(app.window, GLFW_TRUE); };
    EXPECT_FALSE(renderFrame(app));
    captureOutput([&] { shutDown(app); });
}

// A headless run never waits on its window: hidden, it draws on, every frame read back before its present;
// a window that changes size stops it naming both sizes, so that its frames are all of one size.
TEST(FrameLoop, AHeadlessRunDrawsOnWhileHiddenAndStopsAtANewSize) {
    Application app;
    startUpWindowed(app);
    app.options.runHeadless = true;
    glfwHideWindow(app.window);
    int waits = 0;
    app.seams.waitForWindowEvents = [&] {
        ++waits;
        glfwWaitEventsTimeout(0.01);
        glfwShowWindow(app.window); // a wait must not hang the test
    };
    for (int frame = 0; frame < 3; ++frame) {
        captureOutput([&] { EXPECT_TRUE(renderFrame(app)); });
    }
    EXPECT_EQ(waits, 0);
    glfwShowWindow(app.window);
    resizeWindow(app.window, 800, 600);
    const FatalErrorCleanup previous = setFatalErrorCleanup([] {});
    const std::string message = fatalMessage([&] {
        for (int frame = 0; frame < 20 && renderFrame(app); ++frame) {
        }
    });
    setFatalErrorCleanup(previous);
    EXPECT_EQ(message,
              "The window's drawable area became 800 x 600 during the headless run, which draws every "
              "frame at 640 x 480: the run stops");
    captureOutput([&] { shutDown(app); });
}

// A close request that came while a frame drew ends the run before another frame is drawn, not after it.
TEST(FrameLoop, ACloseRequestEndsTheRunBeforeAnotherFrame) {
    Application app;
    startUpWindowed(app);
    app.presentation.lastFrameSeconds = -1.0; // what a frame that is drawn overwrites
    glfwSetWindowShouldClose(app.window, GLFW_TRUE);
    captureOutput([&] { EXPECT_FALSE(renderFrame(app)); });
    EXPECT_EQ(app.presentation.lastFrameSeconds, -1.0) << "a frame was drawn after the close request";
    captureOutput([&] { shutDown(app); });
}

// A GPU draws the particles in their own order; a CPU device through the screen-cell order. Both draw the
// same points: the same uniforms, simulated again, give the same picture either way but for points that
// share a pixel across a cell's edge.
TEST(FrameLoop, ParticlesDrawnInTheirOwnOrderLookAsInScreenCellOrder) {
    Application app;
    const char* arguments[] = {"mossglen"};
    captureOutput([&] { startUp(app, 1, arguments); });
    if (app.scene.particleOrder.indexBuffer == VK_NULL_HANDLE) {
        captureOutput([&] { shutDown(app); });
        GTEST_SKIP() << "the device draws particles in their own order only";
    }
    ASSERT_TRUE(renderFrame(app));
    const Capture inCellOrder = drawSceneAndReadBack(app);
    const VkBuffer order = app.scene.particleOrder.indexBuffer;
    app.scene.particleOrder.indexBuffer = VK_NULL_HANDLE;
    const Capture inOwnOrder = drawSceneAndReadBack(app);
    app.scene.particleOrder.indexBuffer = order;
    captureOutput([&] { shutDown(app); });

    ASSERT_EQ(inCellOrder.rgb.size(), inOwnOrder.rgb.size());
    size_t pixelsApart = 0;
    for (size_t i = 0; i < inCellOrder.rgb.size(); i += 3) {
        for (size_t c = i; c < i + 3; ++c) {
            if (std::abs(int(inCellOrder.rgb[c]) - int(inOwnOrder.rgb[c])) > 2) {
                ++pixelsApart;
                break;
            }
        }
    }
    EXPECT_LE(pixelsApart, 20u);
}

// The next frame's image is acquired before the present, where the window system answers at once; a
// re-created swapchain or shutdown gives it back, leaving the acquire's semaphore free (the layer watches).
TEST(FrameLoop, EachFrameAcquiresTheNextImageBeforeItsPresent) {
    Application app;
    const char* arguments[] = {"mossglen"};
    const uint64_t messagesBefore = tarnValidationWarningAndErrorCount();
    captureOutput([&] { startUp(app, 1, arguments); });
    ASSERT_TRUE(renderFrame(app));
    // A software device frees an image as soon as it is presented.
    ASSERT_TRUE(app.presentation.imageAcquiredAhead);
    const uint32_t ahead = *app.presentation.imageAcquiredAhead;
    EXPECT_EQ(renderFrame(app), ahead);
    ASSERT_TRUE(app.presentation.imageAcquiredAhead);
    app.presentation.swapchainStale = true;
    ASSERT_TRUE(recreateSwapchainResources(app));
    EXPECT_FALSE(app.presentation.imageAcquiredAhead);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(renderFrame(app));
    }
    // A frame that leaves the swapchain due for re-creation acquires nothing ahead.
    app.input.framebufferResized = true;
    ASSERT_TRUE(submitFrame(app, [&](VkCommandBuffer commandBuffer, uint32_t imageIndex) {
        recordScene(app, commandBuffer, imageIndex, nullptr);
    }));
    EXPECT_FALSE(app.presentation.imageAcquiredAhead);
    ASSERT_TRUE(renderFrame(app));
    EXPECT_FALSE(app.input.framebufferResized);
    ASSERT_TRUE(app.presentation.imageAcquiredAhead);
    captureOutput([&] { shutDown(app); });
    EXPECT_EQ(tarnValidationWarningAndErrorCount(), messagesBefore);
}

#pragma once
// Helpers shared by the tests that use a device: a lavapipe device under the display, and the program's
// parts on it (with the helpers of every test).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestBasics.h"
#include "Tarn.h"
#include "VulkanSetup.h"

struct GLFWwindow;
struct Application;

// Instance (with the validation layer), window, surface, device and swapchain on lavapipe, shared by every
// Vulkan test of one process. A test fails when the validation layer printed a warning or error during it.
class VulkanTest : public ::testing::Test {
  public:
    static int fatalErrorCleanups; // fatal-error cleanups run since the suite began
    static VulkanContext context;
    static VkImage depthImage; // made by initFramework

  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Brings tarn up for the fixture's swapchain (with depth when asked) and tears it down at the end;
    // returns what the bring-up printed.
    std::string initFramework(bool withDepth = false);
    void destroyFramework();

    static GLFWwindow* window;
    static VkDebugUtilsMessengerEXT messenger;
    bool frameworkUp = false;

  private:
    uint64_t validationCountAtStart = 0;
};

// One swapchain image read back after drawing into it.
struct Capture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb; // rows from the top, three bytes a pixel
    std::array<uint8_t, 3> pixel(uint32_t x, uint32_t y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// A screenshot's PPM file of the given size, its header checked.
Capture readCapture(const std::string& ppmPath, uint32_t width, uint32_t height);

// Acquires a swapchain image of the fixture, lets `record` fill a command buffer for it (given the image
// index), submits, reads the image back and presents it.
Capture renderAndCapture(const std::function<void(VkCommandBuffer, uint32_t)>& record);

// A pipeline config for squares drawn by drawSquares: positions only, the given fragment shader source
// (which the config points to; keep it alive).
TarnGraphicsPipelineConfig squarePipelineConfig(const std::string& fragmentShaderSource);
// Fragment shader source writing one constant colour, given as "r, g, b, a".
std::string constantColourShader(const char* rgba);
// Draws one centred square per (pipeline, depth) pair in order, in the scene render pass over the fixture's
// swapchain (with or without the depth attachment; tarn must be up alike), and reads the image back.
Capture drawSquares(const std::vector<std::pair<VkPipeline, float>>& squares, bool withDepth);

// Records and submits one command buffer on the fixture's queue and waits for it.
void submitAndWait(const std::function<void(VkCommandBuffer)>& record);

// Bytes of a buffer made by tarn, read through its backing memory.
std::vector<uint8_t> readTarnBuffer(VkBuffer buffer, VkDeviceSize size);

constexpr uint32_t fixtureWidth = 1920;
constexpr uint32_t fixtureHeight = 1080;

// Every pipeline the frame draws with: the framework's variants as they resolve now, and the scene's four.
std::vector<VkPipeline> pipelinesInUse(const Application& app);

// Runs the test from a copy of the project's shaders, so that it can edit the scene's shader files (read
// relative to the working directory) without touching the tree.
struct WorkingCopy {
    TemporaryDirectory directory;
    std::filesystem::path previous = std::filesystem::current_path();
    WorkingCopy();
    ~WorkingCopy();
};

// The whole program in this process (start-up and a first frame; shutdown at the end), with the validation
// layer, thread-safety checks included, watching.
struct RunningProgram {
    std::unique_ptr<Application> app;
    RunningProgram();
    ~RunningProgram();
};

// Draws one frame of the scene and reads the image back before its present.
Capture drawSceneAndReadBack(Application& app);
// Draws frames until no reload is under way or asked for; false when that takes more than `limit` frames.
bool framesUntilReloaded(Application& app, int limit = 400);

// Sets the window's size and waits until the X server reports it.
void resizeWindow(GLFWwindow* window, int width, int height);

// The program started in a 640 x 480 window instead of full screen (which can be neither resized nor hidden),
// with one frame drawn.
void startUpWindowed(Application& app);

// Holds back every compile: the compiler host is stopped until the object goes.
struct HeldCompiler {
    int pid;
    HeldCompiler();
    ~HeldCompiler();
    HeldCompiler(const HeldCompiler&) = delete;
    HeldCompiler& operator=(const HeldCompiler&) = delete;
    void release();
};

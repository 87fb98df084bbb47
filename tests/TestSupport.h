#pragma once
// Helpers shared by the tests: captured output, temporary files, and a lavapipe device under the display.

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "VulkanSetup.h"

struct GLFWwindow;

// Whether the text holds a validation warning or error, in the layer's own format or the framework's.
bool hasValidationMessage(const std::string& output);

// Runs `action` and returns what it wrote to standard output. The test fails when that output holds a
// validation message.
std::string captureOutput(const std::function<void()>& action);

// Runs `action`, which is expected to stop with a fatal error, and returns that error's message ("" if none);
// the ERROR line it prints is swallowed.
std::string fatalMessage(const std::function<void()>& action);

// A fresh directory that is removed again with the object.
struct TemporaryDirectory {
    TemporaryDirectory();
    ~TemporaryDirectory();
    std::filesystem::path path;
};

void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string readFile(const std::filesystem::path& path);

// Instance (with the validation layer), window, surface, device and swapchain on lavapipe, shared by every
// Vulkan test of one process. A test fails when the validation layer printed a warning or error during it.
class VulkanTest : public ::testing::Test {
  public:
    static int fatalErrorCleanups; // fatal-error cleanups run since the suite began

  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Brings tarn up for the fixture's swapchain (with depth when asked) and tears it down at the end.
    void initFramework(bool withDepth = false);

    static VulkanContext context;
    static GLFWwindow* window;
    static VkImage depthImage;
    static VkDebugUtilsMessengerEXT messenger;
    bool frameworkUp = false;

  private:
    uint64_t validationCountAtStart = 0;
};

constexpr uint32_t fixtureWidth = 1920;
constexpr uint32_t fixtureHeight = 1080;

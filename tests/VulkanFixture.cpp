#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <GLFW/glfw3.h>

#include "Diagnostics.h"
#include "RenderPass.h"
#include "Tarn.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

bool hasValidationMessage(const std::string& output) {
    // The layer prints in its own format while no messenger exists (during bring-up and after the
    // framework's messenger is gone), and through the framework's callback otherwise.
    for (const char* marker : {"Validation Error:", "Validation Warning:", "Validation Performance Warning:",
                               "ERROR:   messageIdNumber[", "WARNING: messageIdNumber["}) {
        if (output.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string captureOutput(const std::function<void()>& action) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    std::string output;
    try {
        action();
    } catch (...) {
        std::fflush(stdout);
        output = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(hasValidationMessage(output)) << output;
        throw;
    }
    std::fflush(stdout);
    output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(hasValidationMessage(output)) << output;
    return output;
}

std::string fatalMessage(const std::function<void()>& action) {
    std::string message;
    captureOutput([&] {
        try {
            action();
        } catch (const FatalError& error) {
            message = error.what();
        }
    });
    return message;
}

TemporaryDirectory::TemporaryDirectory() {
    std::random_device random;
    path = fs::temp_directory_path() / ("mossglen-test-" + std::to_string(random()));
    fs::create_directories(path);
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void writeFile(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << contents;
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

VulkanContext VulkanTest::context;
GLFWwindow* VulkanTest::window = nullptr;
VkImage VulkanTest::depthImage = VK_NULL_HANDLE;
VkDebugUtilsMessengerEXT VulkanTest::messenger = VK_NULL_HANDLE;
int VulkanTest::fatalErrorCleanups = 0;

namespace {
FatalErrorCleanup savedFatalErrorCleanup = nullptr;

// The fixture's window outlives every case of the binary, so a caught fatal error must not terminate GLFW.
void countFatalErrorCleanup() {
    ++VulkanTest::fatalErrorCleanups;
}
} // namespace

void VulkanTest::SetUpTestSuite() {
    savedFatalErrorCleanup = setFatalErrorCleanup(countFatalErrorCleanup);
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    window = glfwCreateWindow(fixtureWidth, fixtureHeight, "test", glfwGetPrimaryMonitor(), nullptr);
    ASSERT_NE(window, nullptr);
    // Messages of the bring-up come out in the layer's own format, which captureOutput looks for.
    captureOutput([] { context = bringUpVulkan(window, fixtureWidth, fixtureHeight); });
    // The fixture watches validation for its whole life, not only while tarn's messenger exists.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(context.instance, "vkCreateDebugUtilsMessengerEXT"));
    ASSERT_NE(create, nullptr);
    VkDebugUtilsMessengerCreateInfoEXT createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    createInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    createInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    createInfo.pfnUserCallback = validationMessageCallback;
    ASSERT_EQ(create(context.instance, &createInfo, nullptr, &messenger), VK_SUCCESS);
}

void VulkanTest::TearDownTestSuite() {
    const uint64_t before = tarnValidationWarningAndErrorCount();
    // The device goes before the messenger, so that objects left alive at vkDestroyDevice are reported to
    // it; the instance's own chained messenger reports on vkDestroyInstance.
    const std::string output = captureOutput([] {
        vkDeviceWaitIdle(context.device);
        vkDestroySwapchainKHR(context.device, context.swapchain, nullptr);
        vkDestroyDevice(context.device, nullptr);
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(context.instance, "vkDestroyDebugUtilsMessengerEXT"));
        destroy(context.instance, messenger, nullptr);
        vkDestroySurfaceKHR(context.instance, context.surface, nullptr);
        vkDestroyInstance(context.instance, nullptr);
    });
    context = VulkanContext{};
    messenger = VK_NULL_HANDLE;
    EXPECT_EQ(tarnValidationWarningAndErrorCount(), before)
        << "the validation layer reported problems at shutdown:\n"
        << output;
    glfwDestroyWindow(window);
    window = nullptr;
    glfwTerminate();
    setFatalErrorCleanup(savedFatalErrorCleanup);
}
void VulkanTest::SetUp() {
    validationCountAtStart = tarnValidationWarningAndErrorCount();
}

void VulkanTest::TearDown() {
    if (frameworkUp) {
        captureOutput([] {
            tarnDestroyImageAndItsBackingMemory(depthImage);
            tarnDestroyFramework();
        });
        depthImage = VK_NULL_HANDLE;
        frameworkUp = false;
    }
    EXPECT_EQ(tarnValidationWarningAndErrorCount(), validationCountAtStart)
        << "the validation layer reported problems during this test";
}

void VulkanTest::initFramework(bool withDepth) {
    depthImage = tarnCreateDeviceLocalImageWithBackingMemory(
        context.physicalDevice, context.device, fixtureWidth, fixtureHeight, VK_FORMAT_D32_SFLOAT,
        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    const TarnSwapchainConfig config =
        describeSwapchain(context, {fixtureWidth, fixtureHeight}, depthImage, withDepth);
    captureOutput([&] {
        tarnInitFramework(context.instance, context.surface, context.physicalDevice, context.device,
                          context.queue, config);
    });
    frameworkUp = true;
}

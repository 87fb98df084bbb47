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

std::string captureOutput(const std::function<void()>& action) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    try {
        action();
    } catch (...) {
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        throw;
    }
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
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

void VulkanTest::SetUpTestSuite() {
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    window = glfwCreateWindow(fixtureWidth, fixtureHeight, "test", glfwGetPrimaryMonitor(), nullptr);
    ASSERT_NE(window, nullptr);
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
    vkDeviceWaitIdle(context.device);
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(context.instance, "vkDestroyDebugUtilsMessengerEXT"));
    destroy(context.instance, messenger, nullptr);
    tearDownVulkan(context);
    glfwDestroyWindow(window);
    glfwTerminate();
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

/*
 * Brings up one window and one Vulkan device for a whole test suite, lets each test start and stop
 * the tarn framework on top of them, and reads drawn pictures back as bytes. Suite setup fills a
 * static context that the free drawing helpers use, so they need it to have run and teardown not
 * yet. A drawing goes from recorded commands to a queue submission, then through a screenshot file
 * into a Capture. The validation message count is compared around each test and around the suite's
 * shutdown. The later helpers drive a whole Application, which carries its own window and Vulkan
 * objects.
 */
#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <GLFW/glfw3.h>

#include "Diagnostics.h"
#include "FrameLoop.h"
#include "IsolatedTasks.h"
#include "Lifecycle.h"
#include "Reload.h"
#include "RenderPass.h"
#include "Tarn.h"
#include "TarnInternal.h"
#include "Utils.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {
// Mesa's software driver keeps a few small allocations of its presentation code until the process ends. The
// loader unloads the driver before LeakSanitizer looks, which hides the library's name from the
// suppressions; loading it first, never to be unloaded, lets them match, in every test that brings up
// Vulkan. Where the driver is another one this does nothing.
[[maybe_unused]] const bool softwareDriverKept =
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE) != nullptr;
} // namespace

// These are static because one bring-up serves every test of the suite, and because free functions
// such as submitAndWait and drawSquares reach them without a fixture object.
VulkanContext VulkanTest::context;
GLFWwindow* VulkanTest::window = nullptr;
VkImage VulkanTest::depthImage = VK_NULL_HANDLE;
VkDebugUtilsMessengerEXT VulkanTest::messenger = VK_NULL_HANDLE;
int VulkanTest::fatalErrorCleanups = 0;

namespace {
// Holds the handler that was installed before the suite, so that suite teardown can put it back.
FatalErrorCleanup savedFatalErrorCleanup = nullptr;

// The fixture's window outlives every case of the binary, so a caught fatal error must not terminate GLFW.
void countFatalErrorCleanup() {
    ++VulkanTest::fatalErrorCleanups;
}
} // namespace

// The order matters: the cleanup handler is replaced before GLFW starts, the window exists before
// the Vulkan bring-up that takes it, and the messenger comes last because it needs the instance. A
// failed ASSERT leaves the function at once, so later steps don't run on a missing window or entry
// point.
void VulkanTest::SetUpTestSuite() {
    savedFatalErrorCleanup = setFatalErrorCleanup(countFatalErrorCleanup);
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    // GLFW would otherwise create an OpenGL context for the window, and a Vulkan surface can't be
    // made for such a window.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    // Passing a monitor makes the window full screen.
    window = glfwCreateWindow(fixtureWidth, fixtureHeight, "test", glfwGetPrimaryMonitor(), nullptr);
    ASSERT_NE(window, nullptr);
    // Messages of the bring-up come out in the layer's own format, which captureOutput looks for.
    captureOutput([] { context = bringUpVulkan(window, {fixtureWidth, fixtureHeight}); });
    // The fixture watches validation for its whole life, not only while tarn's messenger exists.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(context.instance, "vkCreateDebugUtilsMessengerEXT"));
    ASSERT_NE(create, nullptr);
    const VkDebugUtilsMessengerCreateInfoEXT createInfo = validationMessengerCreateInfo();
    ASSERT_EQ(create(context.instance, &createInfo, nullptr, &messenger), VK_SUCCESS);
}

void VulkanTest::TearDownTestSuite() {
    // Taken before anything is destroyed, so that the comparison below counts just the messages
    // that shutdown itself causes.
    const uint64_t before = tarnValidationWarningAndErrorCount();
    // The device goes before the messenger, so that objects left alive at vkDestroyDevice are reported to
    // it; the instance's own chained messenger reports on vkDestroyInstance.
    const std::string output = captureOutput([] {
        // Vulkan forbids destroying the device or its objects while the queue still works on them.
        // The swapchain goes before both the device that made it and the surface it presents to,
        // and the surface goes before the instance.
        vkDeviceWaitIdle(context.device);
        vkDestroySwapchainKHR(context.device, context.swapchain, nullptr);
        vkDestroyDevice(context.device, nullptr);
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(context.instance, "vkDestroyDebugUtilsMessengerEXT"));
        destroy(context.instance, messenger, nullptr);
        vkDestroySurfaceKHR(context.instance, context.surface, nullptr);
        vkDestroyInstance(context.instance, nullptr);
    });
    // The handles are dead now; clearing them keeps a later suite in the same process from seeing
    // stale values.
    context = VulkanContext{};
    messenger = VK_NULL_HANDLE;
    EXPECT_EQ(tarnValidationWarningAndErrorCount(), before)
        << "the validation layer reported problems at shutdown:\n"
        << output;
    // The window can go only now, since the Vulkan surface built on it was destroyed above.
    // glfwTerminate follows as the last GLFW call.
    glfwDestroyWindow(window);
    window = nullptr;
    glfwTerminate();
    setFatalErrorCleanup(savedFatalErrorCleanup);
}
// Remembers the running total, which is never reset here, so that TearDown can judge this test by
// the difference alone.
void VulkanTest::SetUp() {
    validationCountAtStart = tarnValidationWarningAndErrorCount();
}

// Can be called by a test and again by TearDown: frameworkUp turns the second call into nothing.
// The depth image is released through tarn before the framework itself is destroyed.
void VulkanTest::destroyFramework() {
    if (frameworkUp) {
        captureOutput([] {
            tarnDestroyImageAndItsBackingMemory(depthImage);
            tarnDestroyFramework();
        });
        depthImage = VK_NULL_HANDLE;
        frameworkUp = false;
    }
}

// The framework is destroyed before the count is compared, so validation messages caused by its
// destruction are charged to the test that created it.
void VulkanTest::TearDown() {
    destroyFramework();
    tarnSetPipelineCacheFile("");
    EXPECT_EQ(tarnValidationWarningAndErrorCount(), validationCountAtStart)
        << "the validation layer reported problems during this test";
}

// Creates the depth image even when withDepth is false; the flag only reaches describeSwapchain.
// Returns what was printed while the framework started, so that a test can look into it. Setting
// frameworkUp is what makes destroyFramework do its work later.
std::string VulkanTest::initFramework(bool withDepth) {
    depthImage = tarnCreateDeviceLocalImageWithBackingMemory(
        context.physicalDevice, context.device, fixtureWidth, fixtureHeight, VK_FORMAT_D32_SFLOAT,
        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    const TarnSwapchainConfig config =
        describeSwapchain(context, {fixtureWidth, fixtureHeight}, depthImage, withDepth);
    const std::string output = captureOutput([&] {
        tarnInitFramework(context.instance, context.surface, context.physicalDevice, context.device,
                          context.queue, config);
    });
    tarnSetEnabledDeviceFeatures(context.enabledFeatures);
    frameworkUp = true;
    return output;
}

// Records into a command buffer made for this one call and returns after the queue is idle, so the
// caller may read results or destroy the resources used straight away. The ASSERT macros need a
// function returning void, which is why nothing is handed back.
void submitAndWait(const std::function<void(VkCommandBuffer)>& record) {
    const VkDevice device = VulkanTest::context.device;
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0,
                                     VulkanTest::context.queueFamilyIndex};
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                             VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    // The fixture's own calls are checked, so that a test never fails for a picture that was not drawn.
    ASSERT_EQ(vkAllocateCommandBuffers(device, &allocateInfo, &commandBuffer), VK_SUCCESS);
    VkCommandBufferBeginInfo beginInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                       VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    ASSERT_EQ(vkBeginCommandBuffer(commandBuffer, &beginInfo), VK_SUCCESS);
    record(commandBuffer);
    ASSERT_EQ(vkEndCommandBuffer(commandBuffer), VK_SUCCESS);
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &commandBuffer;
    // EXPECT lets the function go on after a failure, so the pool is still destroyed.
    EXPECT_EQ(vkQueueSubmit(VulkanTest::context.queue, 1, &submitInfo, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_EQ(vkQueueWaitIdle(VulkanTest::context.queue), VK_SUCCESS);
    // Destroying the pool also frees the command buffer allocated from it. This is allowed because
    // the queue has gone idle.
    vkDestroyCommandPool(device, pool, nullptr);
}

// Checks the exact header, then takes the rest of the file as three bytes per pixel. For a 2 by 2
// picture the header is 11 bytes long and 12 bytes of colour must follow.
Capture readCapture(const std::string& ppmPath, uint32_t width, uint32_t height) {
    const std::string ppm = readFile(ppmPath);
    Capture capture;
    capture.width = width;
    capture.height = height;
    const std::string header = "P6\n" + std::to_string(width) + "\n" + std::to_string(height) + "\n255\n";
    EXPECT_EQ(ppm.substr(0, header.size()), header);
    // The smaller of the two sizes keeps the start iterator inside the string when the file is
    // shorter than its header.
    capture.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(std::min(header.size(), ppm.size())),
                       ppm.end());
    EXPECT_EQ(capture.rgb.size(), static_cast<size_t>(width) * height * 3);
    // After a size mismatch has been reported, missing bytes are filled with zeros, so callers can
    // index any pixel of the given size without leaving the vector.
    capture.rgb.resize(static_cast<size_t>(width) * height * 3);
    return capture;
}

// Acquires a swapchain image, lets the callback draw into it, saves it and presents it. Failures
// are reported with EXPECT, because ASSERT can't be used in a function that returns a value.
Capture renderAndCapture(const std::function<void(VkCommandBuffer, uint32_t)>& record) {
    const VulkanContext& c = VulkanTest::context;
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    VkFence acquired = VK_NULL_HANDLE;
    // The acquire signals a fence that the CPU waits for, so the submission that follows needs no
    // semaphore to know that the image is ready.
    EXPECT_EQ(vkCreateFence(c.device, &fenceInfo, nullptr, &acquired), VK_SUCCESS);
    uint32_t imageIndex = 0;
    EXPECT_EQ(vkAcquireNextImageKHR(c.device, c.swapchain, UINT64_MAX, VK_NULL_HANDLE, acquired, &imageIndex),
              VK_SUCCESS);
    EXPECT_EQ(vkWaitForFences(c.device, 1, &acquired, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    vkDestroyFence(c.device, acquired, nullptr);
    submitAndWait([&](VkCommandBuffer commandBuffer) { record(commandBuffer, imageIndex); });

    TemporaryDirectory directory;
    const std::string base = (directory.path / "capture").string();
    // The picture must be saved before presenting: afterwards the image belongs to the
    // presentation engine until it is acquired again.
    captureOutput([&] {
        saveScreenshot(base, c.swapchainImages[imageIndex], c.swapchainExtent.width, c.swapchainExtent.height,
                       c.swapchainFormat, c.device, c.physicalDevice, c.queue, c.queueFamilyIndex);
    });
    VkPresentInfoKHR presentInfo{};
    presentInfo.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &c.swapchain;
    presentInfo.pImageIndices = &imageIndex;
    EXPECT_EQ(vkQueuePresentKHR(c.queue, &presentInfo), VK_SUCCESS);
    EXPECT_EQ(vkQueueWaitIdle(c.queue), VK_SUCCESS);

    return readCapture(base + ".ppm", c.swapchainExtent.width, c.swapchainExtent.height);
}

// Finds the buffer's memory in tarn's own table and copies size bytes from its start. The memory
// must be host-visible and not mapped already, and the device must have finished writing to it. An
// unknown buffer or a failed mapping fails the test and gives an empty vector.
std::vector<uint8_t> readTarnBuffer(VkBuffer buffer, VkDeviceSize size) {
    const auto found = tarn::state().bufferTable.find(tarn::handleKey(buffer));
    EXPECT_NE(found, tarn::state().bufferTable.end());
    if (found == tarn::state().bufferTable.end()) {
        return {};
    }
    void* mapped = nullptr;
    EXPECT_EQ(vkMapMemory(tarn::state().device, found->second.memory, 0, size, 0, &mapped), VK_SUCCESS);
    if (mapped == nullptr) {
        return {};
    }
    const auto* bytes = static_cast<const uint8_t*>(mapped);
    std::vector<uint8_t> contents(bytes, bytes + size);
    vkUnmapMemory(tarn::state().device, found->second.memory);
    return contents;
}

namespace {
// The position passes through with w = 1, so the z of a vertex is directly its depth.
const char* squareVertexShader =
    "#version 450\nlayout(location = 0) in vec3 p;\nvoid main() { gl_Position = vec4(p, 1); }\n";

// Adds two triangles, 6 vertices or 18 floats, covering half the picture's width and half its
// height around the middle. Squares differ just in z, so they overlap fully and the colour in the
// middle tells which one won.
void appendSquare(std::vector<float>& vertices, float z) {
    const float corners[6][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f},
                                 {-0.5f, -0.5f}, {0.5f, 0.5f},  {-0.5f, 0.5f}};
    for (const auto& corner : corners) {
        vertices.insert(vertices.end(), {corner[0], corner[1], z});
    }
}

} // namespace

// The text is pasted between the brackets of vec4, so "1, 0, 0, 1" gives the line c = vec4(1, 0,
// 0, 1).
std::string constantColourShader(const char* rgba) {
    return std::string("#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(") + rgba +
           "); }\n";
}

TarnGraphicsPipelineConfig squarePipelineConfig(const std::string& fragmentShaderSource) {
    TarnGraphicsPipelineConfig config;
    config.vertexShaderPath = squareVertexShader;
    config.fragmentShaderPath = fragmentShaderSource.c_str();
    // The stride of 12 bytes is three 4-byte floats, the layout that appendSquare writes.
    config.vertexBindings = {{0, 12, VK_VERTEX_INPUT_RATE_VERTEX}};
    config.vertexAttributes = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0}};
    return config;
}

// Draws the squares in list order, each with its own pipeline and z, in a render pass made for
// this call. It uses the fixture's depth image, so initFramework comes first.
Capture drawSquares(const std::vector<std::pair<VkPipeline, float>>& squares, bool withDepth) {
    const VulkanContext& c = VulkanTest::context;
    const TarnSwapchainConfig config =
        describeSwapchain(c, c.swapchainExtent, VulkanTest::depthImage, withDepth);
    CustomRenderPass pass;
    captureOutput([&] { pass = createCustomRenderPass(c.device, config); });
    EXPECT_EQ(pass.framebuffers.size(), c.swapchainImages.size());
    std::vector<float> vertices;
    for (const auto& square : squares) {
        appendSquare(vertices, square.second);
    }
    VkBuffer buffer = tarnCreateHostCoherentBufferWithData(vertices.data(), vertices.size() * sizeof(float),
                                                           VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    const Capture capture = renderAndCapture([&](VkCommandBuffer commandBuffer, uint32_t imageIndex) {
        beginSceneRenderPass(commandBuffer, pass, c.swapchainExtent, imageIndex);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(commandBuffer, 0, 1, &buffer, &offset);
        for (uint32_t i = 0; i < squares.size(); ++i) {
            tarnCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, squares[i].first);
            // The squares share one buffer with six vertices each, so the third one, i = 2, starts
            // at vertex 12.
            vkCmdDraw(commandBuffer, 6, 1, 6 * i, 0);
        }
        vkCmdEndRenderPass(commandBuffer);
    });
    // Nothing on the queue uses the buffer or the pass any more, since renderAndCapture waits for
    // it to go idle before returning.
    tarnDestroyHostCoherentBufferAndItsBackingMemory(buffer);
    destroyCustomFramebuffers(c.device, pass);
    vkDestroyRenderPass(c.device, pass.renderPass, nullptr);
    return capture;
}

// Lists the textured variants row by row, then four single pipelines. The order is fixed, so lists
// taken at different times can be compared entry by entry. The variants are resolved through tarn,
// while the four others are given as the scene holds them.
std::vector<VkPipeline> pipelinesInUse(const Application& app) {
    std::vector<VkPipeline> pipelines;
    for (const auto& row : app.scene.texturedPipelineVariants) {
        for (VkPipeline variant : row) {
            pipelines.push_back(tarnResolvePipeline(variant));
        }
    }
    for (VkPipeline pipeline :
         {app.scene.pipelines.texturedPipeline, app.scene.pipelines.waterPipeline,
          app.scene.pipelines.particlePipeline, app.scene.pipelines.particleComputePipeline}) {
        pipelines.push_back(pipeline);
    }
    return pipelines;
}

WorkingCopy::WorkingCopy() {
    // The parent folder has to exist first, because a recursive fs::copy creates only the last
    // folder of its target path.
    fs::create_directories(directory.path / "assets");
    fs::copy(previous / "assets/shaders", directory.path / "assets/shaders", fs::copy_options::recursive);
    // From here on relative paths lead into the copy, so a test can edit shaders without touching
    // the originals.
    fs::current_path(directory.path);
}

// Runs before the directory member is destroyed, so the process has left the temporary folder by
// then.
WorkingCopy::~WorkingCopy() {
    fs::current_path(previous);
}

RunningProgram::RunningProgram() : app(std::make_unique<Application>()) {
    const char* arguments[] = {"mossglen"};
    captureOutput([&] { startUp(*app, 1, arguments); });
    EXPECT_TRUE(renderFrame(*app));
}

RunningProgram::~RunningProgram() {
    captureOutput([&] { shutDown(*app); });
}

// Renders up to limit frames and returns true after the first one that leaves no reload running
// and none queued. Both are checked because a queued reload may still follow the running one. With
// nothing pending it is true after one frame; a frame that fails or a limit used up gives false.
bool framesUntilReloaded(Application& app, int limit) {
    for (int frame = 0; frame < limit; ++frame) {
        if (!renderFrame(app)) {
            return false;
        }
        if (!reloadRunning(app.tooling.reload) && !app.tooling.reload.queued) {
            return true;
        }
    }
    return false;
}

// A window system may apply a new size later, so the size is polled up to 200 times with waits of
// at most 0.01 seconds, about two seconds in all. The waits also process the events that bring the
// change. If the size never arrives, it returns without reporting it.
void resizeWindow(GLFWwindow* window, int width, int height) {
    glfwSetWindowSize(window, width, height);
    for (int i = 0; i < 200; ++i) {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        if (w == width && h == height) {
            return;
        }
        glfwWaitEventsTimeout(0.01);
    }
}

void startUpWindowed(Application& app) {
    const char* arguments[] = {"mossglen"};
    captureOutput([&] { startUp(app, 1, arguments); });
    // A null monitor takes the window out of full screen, so that its size can be changed freely.
    glfwSetWindowMonitor(app.window, nullptr, 0, 0, 640, 480, 0);
    resizeWindow(app.window, 640, 480);
    captureOutput([&] { ASSERT_TRUE(renderFrame(app)); });
}

// A pid of 0 or -1 would stop the whole process group or every process: only a running host is stopped.
HeldCompiler::HeldCompiler() : pid(isolatedTaskHostPid()) {
    if (pid > 0) {
        // SIGSTOP can't be caught or ignored, so the host stays frozen until release sends
        // SIGCONT.
        kill(pid, SIGSTOP);
    } else {
        ADD_FAILURE() << "no compiler host to hold";
    }
}

HeldCompiler::~HeldCompiler() {
    release();
}

void HeldCompiler::release() {
    if (pid > 0) {
        kill(pid, SIGCONT);
    }
    // Forgetting the pid makes a second release, such as the destructor's after an early call,
    // send no signal.
    pid = -1;
}

// Draws one frame through the program's own submitFrame, with recording and saving passed in as
// callbacks. The temporary directory lives until the function returns, so the picture is read
// before its folder goes.
Capture drawSceneAndReadBack(Application& app) {
    TemporaryDirectory directory;
    const std::string base = (directory.path / "scene").string();
    const auto record = [&](VkCommandBuffer commandBuffer, uint32_t imageIndex) {
        recordScene(app, commandBuffer, imageIndex, nullptr);
    };
    const auto save = [&](uint32_t presented) {
        saveScreenshot(base, app.vulkan.swapchainImages[presented], app.presentation.extent.width,
                       app.presentation.extent.height, app.vulkan.swapchainFormat, app.vulkan.device,
                       app.vulkan.physicalDevice, app.vulkan.queue, app.vulkan.queueFamilyIndex);
    };
    std::optional<uint32_t> presented;
    captureOutput([&] { presented = submitFrame(app, record, save); });
    EXPECT_TRUE(presented);
    return readCapture(base + ".ppm", app.presentation.extent.width, app.presentation.extent.height);
}

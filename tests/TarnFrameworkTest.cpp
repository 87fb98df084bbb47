/*
 * Checks the life cycle of the framework: which descriptions its initialisation refuses and with
 * what message, what a swapchain update replaces, and which calls are refused while it is down.
 * Most tests take a TarnSwapchainConfig from describeSwapchain, damage or resize it, and pass it
 * to the framework inside fatalMessage or captureOutput, so that the printed or thrown text can be
 * compared. The framework's state is shared by the whole process, so a test that starts it outside
 * the fixture's initFramework also has to take it down. One test needs no device and calls the
 * validation callback directly.
 */
#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "RenderPass.h"
#include "Tarn.h"
#include "TarnInternal.h"
#include "TestSupport.h"
#include "Utils.h"

namespace {
// Gives back the whole fatal message, or an empty string when the initialisation goes through, so
// an equality check also fails for a configuration that was wrongly accepted.
std::string initMessage(const VulkanContext& c, const TarnSwapchainConfig& config) {
    return fatalMessage(
        [&] { tarnInitFramework(c.instance, c.surface, c.physicalDevice, c.device, c.queue, config); });
}
} // namespace

class TarnFramework : public VulkanTest {};

// Starts from one description that passes and breaks a single aspect per case, so the expected
// text shows which check fired. Where a case holds two faults, it also pins which of them is
// reported first.
TEST_F(TarnFramework, RejectsBrokenConfigurationsInOrder) {
    const TarnSwapchainConfig valid =
        describeSwapchain(context, {fixtureWidth, fixtureHeight}, VK_NULL_HANDLE, false);
    // Several cases edit image 1 by index, so a swapchain of one image must stop the test here,
    // before the vector is read out of range.
    ASSERT_GE(valid.swapchainImages.size(), 2u);
    struct Case {
        std::function<void(TarnSwapchainConfig&)> breakIt;
        std::string message;
    };
    const std::string prefix = "TarnSwapchainConfig::swapchainImages[";
    const Case cases[] = {
        {[](TarnSwapchainConfig& c) { c.swapchainHandle = VK_NULL_HANDLE; },
         "Invalid VkSwapchainKHR passed to tarnInitFramework"},
        {[](TarnSwapchainConfig& c) {
             // A zero side has its own message and is not lumped in with extents that are merely
             // too small.
             c.imageExtent = {0, 600};
         },
         "Invalid VkExtent2D passed to tarnInitFramework through TarnSwapchainConfig::imageExtent"},
        {[](TarnSwapchainConfig& c) {
             // 127 is one below the limit of 128, and the height of 600 is fine, so one short side
             // is enough for the refusal.
             c.imageExtent = {127, 600};
         },
         "VkExtent2D passed to tarnInitFramework through TarnSwapchainConfig::imageExtent are too small "
         "(less than "
         "128)"},
        {[](TarnSwapchainConfig& c) { c.swapchainImages.clear(); },
         "No data about swapchain images passed to tarnInitFramework through "
         "TarnSwapchainConfig::swapchainImages"},
        {[](TarnSwapchainConfig& c) {
             // Image 0 gets a bad format and image 1 a null handle. The message expected names
             // index 1, so a missing colour handle in a later image is reported ahead of a format
             // fault in an earlier one.
             c.swapchainImages[0].colorAttachmentImageDetails.imageFormat = VK_FORMAT_UNDEFINED;
             c.swapchainImages[1].colorAttachmentImageDetails.imageHandle = VK_NULL_HANDLE;
         },
         "No/invalid color attachment image details passed to tarnInitFramework through " + prefix +
             "1]::colorAttachmentImageDetails"},
        {[](TarnSwapchainConfig& c) { c.swapchainImages[1].colorAttachmentImageDetails.imageUsage = 0; },
         "Invalid VkImageUsageFlags passed to tarnInitFramework through " + prefix +
             "1]::imageDetails[0]::imageUsage"},
        {[](TarnSwapchainConfig& c) {
             // A depth entry counts as present once it has a handle. Borrowing the colour image's
             // handle makes it present while its format stays unset, and the message then points
             // at imageDetails[1], where index 0 is colour and 1 is depth.
             c.swapchainImages[0].depthAttachmentImageDetails.imageHandle =
                 c.swapchainImages[0].colorAttachmentImageDetails.imageHandle;
         },
         "Invalid VkFormat passed to tarnInitFramework through " + prefix +
             "0]::imageDetails[1]::imageFormat"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the damage of one from reaching the next.
        TarnSwapchainConfig config = valid;
        c.breakIt(config);
        EXPECT_EQ(initMessage(context, config), c.message);
    }
    // The queue is passed beside the configuration, so it has no place in the table. The context
    // is static and shared by the suite, hence the change is made to a copy.
    VulkanContext noQueue = context;
    noQueue.queue = VK_NULL_HANDLE;
    EXPECT_EQ(initMessage(noQueue, valid), "Invalid VkQueue passed to tarnInitFramework");
}

// Depth is all or nothing over the swapchain images: here image 0 keeps its depth handle and image
// 1 loses it.
TEST_F(TarnFramework, DepthMustBeConsistentAcrossImages) {
    // The framework is not up yet, so the image comes from the overload that is handed the
    // physical device and the device.
    const VkImage depth = tarnCreateDeviceLocalImageWithBackingMemory(
        context.physicalDevice, context.device, fixtureWidth, fixtureHeight, VK_FORMAT_D32_SFLOAT,
        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    TarnSwapchainConfig config = describeSwapchain(context, {fixtureWidth, fixtureHeight}, depth, true);
    config.swapchainImages[1].depthAttachmentImageDetails = {};
    EXPECT_EQ(
        initMessage(context, config),
        "If one TarnSwapchainFramebufferComposition entry has a valid depth image handle set, all other "
        "TarnSwapchainFramebufferComposition entries must have valid depth image handles set, too. However, "
        "swapchainImages[0] has a valid handle, while swapchainImages[1]  has a invalid handle");
    // The rejected description leaves its first views behind; a later initialisation releases them, and
    // the device's destruction at the end of the suite would report them otherwise.
    initFramework(true);
    // This image belongs to the test; initFramework made another one for itself in depthImage.
    tarnDestroyImageAndItsBackingMemory(depth);
}

// Initialising twice without a teardown between is a fatal error, and the message names the two
// ways out.
TEST_F(TarnFramework, ASecondInitialisationIsRefused) {
    initFramework();
    const TarnSwapchainConfig config =
        describeSwapchain(context, {fixtureWidth, fixtureHeight}, VK_NULL_HANDLE, false);
    EXPECT_EQ(initMessage(context, config),
              "Framework already initialized. Ensure to invoke tarnDestroyFramework beforehand, or "
              "tarnUpdateSwapchain for a new swapchain!");
}

// An update must leave the render pass and the internal pipeline alone, since pipelines are built
// against a render pass and stay usable with it. Views and framebuffers hang on the swapchain
// images and are made anew.
TEST_F(TarnFramework, UpdatedSwapchainsReplaceViewsAndFramebuffersOnly) {
    initFramework(true);
    const VkRenderPass renderPass = tarn::state().renderPass;
    const VkPipeline internalPipeline = tarnGetInternalPipeline();
    const TarnSwapchainConfig config =
        describeSwapchain(context, {fixtureWidth, fixtureHeight}, depthImage, true);
    // Repeated updates compare with the handles held just before each one, so the second and third
    // also cover replacing what an earlier update made.
    for (int update = 0; update < 3; ++update) {
        const std::vector<VkFramebuffer> before = tarn::state().framebuffers;
        tarnUpdateSwapchain(config);
        EXPECT_EQ(tarn::state().framebuffers.size(), context.swapchainImages.size());
        EXPECT_NE(tarn::state().framebuffers, before);
        EXPECT_EQ(tarn::state().imageViews.size(), context.swapchainImages.size());
        // Two views per image, one for colour and one for depth, because the framework was brought
        // up with depth.
        EXPECT_EQ(tarn::state().imageViews[0].size(), 2u);
    }
    EXPECT_EQ(tarn::state().renderPass, renderPass);
    EXPECT_EQ(tarnGetInternalPipeline(), internalPipeline);
    // A description the render pass cannot serve is refused. Old views and framebuffers released by the
    // updates would be reported at the device's destruction.
    const TarnSwapchainConfig withoutDepth =
        describeSwapchain(context, {fixtureWidth, fixtureHeight}, VK_NULL_HANDLE, false);
    EXPECT_EQ(fatalMessage([&] { tarnUpdateSwapchain(withoutDepth); }),
              "The swapchain passed to tarnUpdateSwapchain does not fit the framework's render pass: its "
              "colour format or the presence of depth changed");
}

TEST_F(TarnFramework, ExtentMismatchOnlyWarns) {
    // 128 x 128 is the smallest extent the size check lets through, so what remains to be noticed
    // is the difference from the 1920 x 1080 surface.
    TarnSwapchainConfig config = describeSwapchain(context, {128, 128}, VK_NULL_HANDLE, false);
    const std::string output = captureOutput([&] {
        EXPECT_TRUE(tarnInitFramework(context.instance, context.surface, context.physicalDevice,
                                      context.device, context.queue, config));
    });
    // The expected text stops right before the line number, so edits to the framework's source do
    // not break the test.
    EXPECT_NE(
        output.find("WARNING: Swapchain config's extents[128x128] do not match the surface capabilities' "
                    "extents[1920x1080] (in TarnFramework.cpp at line #"),
        std::string::npos);
    // The framework was started directly and not through initFramework, so the test takes it down
    // itself.
    captureOutput([] { tarnDestroyFramework(); });
}

// Runs the same refusals twice, before any initialisation and after a complete cycle, to show that
// a teardown leads back to the refusing state. The create and destroy calls word their refusals
// differently.
TEST_F(TarnFramework, OperationsRefuseBeforeInitAndAfterTeardown) {
    const auto expectRefusals = [] {
        std::string message;
        message = fatalMessage(
            [&] { tarnCreateHostCoherentBufferWithBackingMemory(16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT); });
        EXPECT_EQ(message, "Framework not initialized. Ensure to invoke tarnInitFramework beforehand!");
        // The null handle plays no part here: the message expected is the one about the framework
        // being down.
        message = fatalMessage([&] { tarnDestroyHostCoherentBufferAndItsBackingMemory(VK_NULL_HANDLE); });
        EXPECT_EQ(message,
                  "Framework not initialized. Ensure to not invoke tarnDestroyFramework beforehand!");
    };
    expectRefusals();
    const TarnSwapchainConfig config =
        describeSwapchain(context, {fixtureWidth, fixtureHeight}, VK_NULL_HANDLE, false);
    captureOutput([&] {
        tarnInitFramework(context.instance, context.surface, context.physicalDevice, context.device,
                          context.queue, config);
        // The same two calls go through while the framework is up, so the refusals around them
        // come from its state and not from the arguments.
        VkBuffer buffer =
            tarnCreateHostCoherentBufferWithBackingMemory(16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
        tarnDestroyHostCoherentBufferAndItsBackingMemory(buffer);
        tarnDestroyFramework();
    });
    expectRefusals();
}

TEST(ValidationCallback, LineFormatPerSeverity) {
    VkDebugUtilsMessengerCallbackDataEXT data{};
    data.messageIdNumber = -42;
    // A null name must print as empty brackets.
    data.pMessageIdName = nullptr;
    data.pMessage = "text";
    // Raw capture: the lines printed here are the very validation messages captureOutput refuses.
    const auto call = [&](int severity) {
        // Text still buffered from before is flushed out first, so it cannot end up in the
        // captured string.
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        validationMessageCallback(static_cast<VkDebugUtilsMessageSeverityFlagBitsEXT>(severity),
                                  VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data, nullptr);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    };
    // 0x1100 sets both the error bit (0x1000) and the warning bit (0x100); the more severe one
    // decides the label.
    EXPECT_EQ(call(0x1100), "\nERROR:   messageIdNumber[-42], messageIdName[], message[text]\n");
    EXPECT_EQ(call(0x100), "\nWARNING: messageIdNumber[-42], messageIdName[], message[text]\n");
    EXPECT_EQ(call(0x10), "\nINFO:    messageIdNumber[-42], messageIdName[], message[text]\n");
    EXPECT_EQ(call(0x1), "\nVERBOSE: messageIdNumber[-42], messageIdName[], message[text]\n");
    // With no severity bit set nothing is printed at all.
    EXPECT_EQ(call(0x0), "");
    // Starts at 0, so the 1 checked below must have been written by the call.
    uint32_t count = 0;
    EXPECT_STREQ(tarnGetRequiredInstanceExtensions(&count)[0], "VK_EXT_debug_utils");
    EXPECT_EQ(count, 1u);
}

TEST_F(TarnFramework, BaseFrameworkBringsUpTarnAndTheTeapot) {
    depthImage = tarnCreateDeviceLocalImageWithBackingMemory(
        context.physicalDevice, context.device, fixtureWidth, fixtureHeight, VK_FORMAT_D32_SFLOAT,
        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    const TarnSwapchainConfig config =
        describeSwapchain(context, {fixtureWidth, fixtureHeight}, depthImage, true);
    bool initialized = false;
    captureOutput([&] {
        initialized = initBaseFramework(context.instance, context.surface, context.physicalDevice,
                                        context.device, context.queue, config);
    });
    EXPECT_TRUE(initialized);
    EXPECT_EQ(tarnGetDevice(), context.device);
    EXPECT_NE(tarnGetInternalPipeline(), VK_NULL_HANDLE);
    const TeapotGeometry teapot = teapotGeometry();
    EXPECT_NE(teapot.positionsBuffer, VK_NULL_HANDLE);
    EXPECT_NE(teapot.indicesBuffer, VK_NULL_HANDLE);
    EXPECT_EQ(teapot.indexCount, 1728u);
    // The depth image is released while tarn is still up; the refusal test above shows a destroy
    // call failing after a teardown.
    captureOutput([&] {
        tarnDestroyImageAndItsBackingMemory(depthImage);
        destroyBaseFramework();
    });
    // The member is static and outlives this test, so the dead handle must not stay in it.
    depthImage = VK_NULL_HANDLE;
    EXPECT_EQ(teapotGeometry().positionsBuffer, VK_NULL_HANDLE);
}

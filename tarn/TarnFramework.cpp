/*
 * Sets up, rebuilds and tears down what a Vulkan program needs to draw into swapchain images:
 * image views, a render pass, a framebuffer per image, semaphores, a fence, a command pool and the
 * GLSL compiler. The handles live in the one FrameworkState that state() returns, and the helpers
 * read the device and swapchain from it, so those fields are filled before the helpers run.
 * tarnInitFramework comes first; tarnUpdateSwapchain then replaces views and framebuffers but
 * keeps the render pass, and tarnDestroyFramework ends the cycle. The instance, surface, device,
 * queue and swapchain are the caller's: they are stored here, not destroyed.
 */
#include <string>

#include <glslang/Include/glslang_c_interface.h>

#include "Diagnostics.h"
#include "IsolatedTasks.h"
#include "GlslCompiler.h"
#include "TarnInternal.h"

namespace tarn {

// The function-local static is built on the first call, so other translation units can call this
// without depending on the order of static initialisation. The reference is to one shared object:
// a change made through it is seen by all callers.
FrameworkState& state() {
    static FrameworkState frameworkState;
    return frameworkState;
}

// The place is passed in so that the error can name the caller's file and line instead of this
// helper's.
void requireInitializedForCreation(const char* file, int line) {
    if (!state().initialized) {
        fatalError("Framework not initialized. Ensure to invoke tarnInitFramework beforehand!", file, line);
    }
}

// The test is the same as for creation, but the message differs: here the likely cause is that
// tarnDestroyFramework ran before the caller released its own objects.
void requireInitializedForDestruction(const char* file, int line) {
    if (!state().initialized) {
        fatalError("Framework not initialized. Ensure to not invoke tarnDestroyFramework beforehand!", file,
                   line);
    }
}

} // namespace tarn

using namespace tarn;

namespace {

// Lets validateArguments loop over both attachments: 0 is colour, any other index is depth.
const TarnSwapchainImageDetails& attachmentDetails(const TarnSwapchainFramebufferComposition& composition,
                                                   int j) {
    return j == 0 ? composition.colorAttachmentImageDetails : composition.depthAttachmentImageDetails;
}

// Goes by the usage flags, not by which field the details came from. The view's aspect, the
// attachment's layouts and the list its reference joins all follow from this answer.
bool isDepth(const TarnSwapchainImageDetails& details) {
    return (details.imageUsage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

// Colour comes first and depth, if it has a handle, second. This order fixes the attachment
// indices (0 and 1) in the render pass, the framebuffers and the clear values alike, so it must be
// the same for all three.
std::vector<TarnSwapchainImageDetails> attachmentsOf(const TarnSwapchainFramebufferComposition& composition) {
    std::vector<TarnSwapchainImageDetails> attachments{composition.colorAttachmentImageDetails};
    if (composition.depthAttachmentImageDetails.imageHandle != VK_NULL_HANDLE) {
        attachments.push_back(composition.depthAttachmentImageDetails);
    }
    return attachments;
}

// Runs before its callers change any state, so a refused configuration leaves the stored one as it
// was. What passes has at least one swapchain image, and the later uses of swapchainImages[0] and
// front() rely on that.
void validateArguments(VkInstance instance, VkSurfaceKHR surface, VkPhysicalDevice physicalDevice,
                       VkDevice device, VkQueue queue, const TarnSwapchainConfig& config) {
    if (instance == VK_NULL_HANDLE) {
        FATAL_ERROR("Invalid VkInstance passed to tarnInitFramework");
    }
    if (surface == VK_NULL_HANDLE) {
        FATAL_ERROR("Invalid VkSurfaceKHR passed to tarnInitFramework");
    }
    if (physicalDevice == VK_NULL_HANDLE) {
        FATAL_ERROR("Invalid VkPhysicalDevice passed to tarnInitFramework");
    }
    if (device == VK_NULL_HANDLE) {
        FATAL_ERROR("Invalid VkDevice passed to tarnInitFramework");
    }
    if (queue == VK_NULL_HANDLE) {
        FATAL_ERROR("Invalid VkQueue passed to tarnInitFramework");
    }
    if (config.swapchainHandle == VK_NULL_HANDLE) {
        FATAL_ERROR("Invalid VkSwapchainKHR passed to tarnInitFramework");
    }
    // Zero is tested before the minimum so that it gets its own message: 0x600 is reported as
    // invalid, 127x600 as too small, and 128x128 passes.
    if (config.imageExtent.width == 0 || config.imageExtent.height == 0) {
        FATAL_ERROR(
            "Invalid VkExtent2D passed to tarnInitFramework through TarnSwapchainConfig::imageExtent");
    }
    if (config.imageExtent.width < 128 || config.imageExtent.height < 128) {
        FATAL_ERROR(
            "VkExtent2D passed to tarnInitFramework through TarnSwapchainConfig::imageExtent are too small "
            "(less than 128)");
    }
    if (config.swapchainImages.empty()) {
        FATAL_ERROR("No data about swapchain images passed to tarnInitFramework through "
                    "TarnSwapchainConfig::swapchainImages");
    }
    // Colour is mandatory for each image. This loop finishes before the next begins, so a missing
    // colour handle in a later image is reported ahead of a bad format in an earlier one.
    for (size_t i = 0; i < config.swapchainImages.size(); ++i) {
        if (config.swapchainImages[i].colorAttachmentImageDetails.imageHandle == VK_NULL_HANDLE) {
            FATAL_ERROR("No/invalid color attachment image details passed to tarnInitFramework through "
                        "TarnSwapchainConfig::swapchainImages[" +
                        std::to_string(i) + "]::colorAttachmentImageDetails");
        }
    }
    for (size_t i = 0; i < config.swapchainImages.size(); ++i) {
        for (int j = 0; j < 2; ++j) {
            const TarnSwapchainImageDetails& details = attachmentDetails(config.swapchainImages[i], j);
            // Only depth can be skipped here, since the loop above has refused null colour
            // handles. A skipped depth image may leave its format and usage unset.
            if (details.imageHandle == VK_NULL_HANDLE) {
                continue;
            }
            // The second index is the attachment: swapchainImages[2]::imageDetails[1] is the depth
            // image of the third entry.
            const std::string where = "TarnSwapchainConfig::swapchainImages[" + std::to_string(i) +
                                      "]::imageDetails[" + std::to_string(j) + "]";
            if (details.imageFormat == VK_FORMAT_UNDEFINED) {
                FATAL_ERROR("Invalid VkFormat passed to tarnInitFramework through " + where +
                            "::imageFormat");
            }
            if (details.imageUsage == 0) {
                FATAL_ERROR("Invalid VkImageUsageFlags passed to tarnInitFramework through " + where +
                            "::imageUsage");
            }
        }
    }
}

// A mismatch is only logged and setup goes on with the configured extent; a failed query is an
// error. It reads the physical device, surface and extent from the state, so these must be stored
// first.
void warnOnExtentMismatch() {
    FrameworkState& s = state();
    VkSurfaceCapabilitiesKHR capabilities{};
    throwOnFailure(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.physicalDevice, s.surface, &capabilities),
                   "vk::PhysicalDevice::getSurfaceCapabilitiesKHR");
    if (capabilities.currentExtent.width != s.imageExtent.width ||
        capabilities.currentExtent.height != s.imageExtent.height) {
        LOG_WARNING("Swapchain config's extents[" + std::to_string(s.imageExtent.width) + "x" +
                    std::to_string(s.imageExtent.height) +
                    "] do not match the surface capabilities' extents[" +
                    std::to_string(capabilities.currentExtent.width) + "x" +
                    std::to_string(capabilities.currentExtent.height) + "]");
    }
}

// The caller owns the returned view. The range starts at mip level 0 and layer 0, left so by the
// zero initialisation, and covers one of each.
VkImageView createAttachmentView(const TarnSwapchainImageDetails& details) {
    VkImageViewCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    createInfo.image = details.imageHandle;
    createInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    createInfo.format = details.imageFormat;
    createInfo.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                             VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
    // A view used as an attachment needs the aspect that fits its format. A depth image gets the
    // depth aspect alone, even if its format also has stencil, in line with the stencil load and
    // store operations the render pass ignores.
    createInfo.subresourceRange.aspectMask =
        isDepth(details) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    createInfo.subresourceRange.levelCount = 1;
    createInfo.subresourceRange.layerCount = 1;
    VkImageView view = VK_NULL_HANDLE;
    throwOnFailure(vkCreateImageView(state().device, &createInfo, nullptr, &view),
                   "vk::Device::createImageView");
    return view;
}

// The references are indices into descriptions, so entries there must not be reordered or removed
// once a reference has been made.
struct RenderPassAttachments {
    std::vector<VkAttachmentDescription> descriptions;
    std::vector<VkAttachmentReference> colorReferences;
    std::vector<VkAttachmentReference> depthReferences;
};

// Adds one description and the reference that points to it, the reference going to the depth or
// the colour list.
void appendAttachmentDescription(const TarnSwapchainImageDetails& details,
                                 RenderPassAttachments& attachments) {
    const bool depth = isDepth(details);
    VkAttachmentDescription description{};
    description.format = details.imageFormat;
    description.samples = VK_SAMPLE_COUNT_1_BIT;
    // Each pass starts from a clear, so the earlier contents are not needed and the initial layout
    // below can be UNDEFINED, which lets the driver discard them.
    description.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    // Colour must outlive the pass to be presented. Depth serves only within the pass, so its
    // contents may be dropped at the end.
    description.storeOp = depth ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
    description.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    description.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    description.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The render pass itself moves the colour image into the layout that presentation requires, so
    // no separate barrier is needed for it after the pass.
    description.finalLayout =
        depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    // The index is the size before the push below, which is where the description will land: 0 for
    // colour, then 1 for depth. Taking it after the push would point one past the right entry.
    const VkAttachmentReference reference{static_cast<uint32_t>(attachments.descriptions.size()),
                                          depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                                : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    attachments.descriptions.push_back(description);
    (depth ? attachments.depthReferences : attachments.colorReferences).push_back(reference);
}

// One render pass serves all swapchain images, so either all of them have depth or none has. Image
// 0 is compared with itself and passes.
void checkDepthConsistency(size_t i) {
    const FrameworkState& s = state();
    const bool firstHasDepth = s.swapchainImages[0].depthAttachmentImageDetails.imageHandle != VK_NULL_HANDLE;
    const bool thisHasDepth = s.swapchainImages[i].depthAttachmentImageDetails.imageHandle != VK_NULL_HANDLE;
    if (firstHasDepth != thisHasDepth) {
        FATAL_ERROR(
            "If one TarnSwapchainFramebufferComposition entry has a valid depth image handle set, all other "
            "TarnSwapchainFramebufferComposition entries must have valid depth image handles set, too. "
            "However, swapchainImages[0] has a " +
            std::string(firstHasDepth ? "valid" : "invalid") + " handle, while swapchainImages[" +
            std::to_string(i) + "]  has a " + (thisHasDepth ? "valid handle" : "invalid handle"));
    }
}

// Format and usage must be equal to those of image 0, because only image 0 is described to the
// render pass. The usage flags are compared whole, so one extra bit is enough to be refused. Here
// i is the swapchain image and k the attachment within it.
void checkAttachmentMatches(size_t i, size_t k, const TarnSwapchainImageDetails& mine,
                            const TarnSwapchainImageDetails& first) {
    const std::string element = "element[" + std::to_string(i) + ", " + std::to_string(k) + "] is set to ";
    const std::string firstElement = ", while element[0, " + std::to_string(k) + "] is set to ";
    if (mine.imageFormat != first.imageFormat) {
        FATAL_ERROR(
            "Corresponding TarnSwapchainImageDetails::imageFormat entries must be set to the same formats! "
            "However, " +
            element + formatName(mine.imageFormat) + firstElement + formatName(first.imageFormat));
    }
    if (mine.imageUsage != first.imageUsage) {
        FATAL_ERROR(
            "Corresponding TarnSwapchainImageDetails::imageUsage entries must be set to the same values! "
            "However, " +
            element + imageUsageText(mine.imageUsage) + firstElement + imageUsageText(first.imageUsage));
    }
}

// Rebuilds the views and clear values of all images from s.swapchainImages, and returns the
// attachment descriptions. tarnInitFramework makes the render pass from that result;
// tarnUpdateSwapchain ignores it, as its render pass stays. Framebuffers that use the old views
// should be gone before the call.
RenderPassAttachments createViewsAndDescribeAttachments() {
    FrameworkState& s = state();
    RenderPassAttachments attachments;
    // Views left behind by an initialisation that failed its consistency checks are released first.
    for (const std::vector<VkImageView>& views : s.imageViews) {
        for (VkImageView view : views) {
            vkDestroyImageView(s.device, view, nullptr);
        }
    }
    // Sized up front with empty lists, so that entry i belongs to swapchain image i. This also
    // drops the handles destroyed just above.
    s.imageViews.assign(s.swapchainImages.size(), {});
    s.clearValues.assign(s.swapchainImages.size(), {});
    const std::vector<TarnSwapchainImageDetails> firstAttachments = attachmentsOf(s.swapchainImages[0]);
    for (size_t i = 0; i < s.swapchainImages.size(); ++i) {
        const std::vector<TarnSwapchainImageDetails> imageAttachments = attachmentsOf(s.swapchainImages[i]);
        // Must come before the inner loop: it ensures that this image has as many attachments as
        // image 0, without which firstAttachments[k] could be read past its end.
        checkDepthConsistency(i);
        for (size_t k = 0; k < imageAttachments.size(); ++k) {
            checkAttachmentMatches(i, k, imageAttachments[k], firstAttachments[k]);
            // Stored as soon as it is made, so that if a later image fails its checks the state
            // still knows this view and the next call can release it.
            s.imageViews[i].push_back(createAttachmentView(imageAttachments[k]));
            // The other images have been checked against image 0, so describing them too would
            // only add attachments that no framebuffer supplies.
            if (i == 0) {
                appendAttachmentDescription(imageAttachments[k], attachments);
            }
            // Pushed in the same order as the views, since Vulkan matches clear values to
            // attachments by index.
            s.clearValues[i].push_back(imageAttachments[k].clearValue);
        }
    }
    return attachments;
}

// Builds a pass of one subpass. s.hasDepthAttachment must already be set, as it selects the
// dependencies. The create info only points into attachments and the local arrays, which therefore
// have to live until vkCreateRenderPass returns.
void createRenderPass(const RenderPassAttachments& attachments) {
    FrameworkState& s = state();
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<uint32_t>(attachments.colorReferences.size());
    subpass.pColorAttachments = attachments.colorReferences.data();
    // A subpass takes at most one depth attachment, given by pointer, and null means that it has
    // none.
    subpass.pDepthStencilAttachment =
        attachments.depthReferences.empty() ? nullptr : &attachments.depthReferences.front();

    const std::array<VkSubpassDependency, 2> dependencies = tarnRenderPassDependencies(s.hasDepthAttachment);

    VkRenderPassCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    createInfo.attachmentCount = static_cast<uint32_t>(attachments.descriptions.size());
    createInfo.pAttachments = attachments.descriptions.data();
    createInfo.subpassCount = 1;
    createInfo.pSubpasses = &subpass;
    createInfo.dependencyCount = 2;
    createInfo.pDependencies = dependencies.data();
    throwOnFailure(vkCreateRenderPass(s.device, &createInfo, nullptr, &s.renderPass),
                   "vk::Device::createRenderPassUnique");
}

// Appends one framebuffer per entry of s.imageViews, so framebuffer i draws into swapchain image i
// as long as the list was empty on entry. The render pass and the views must exist by then.
void createFramebuffers() {
    FrameworkState& s = state();
    for (const std::vector<VkImageView>& views : s.imageViews) {
        VkFramebufferCreateInfo createInfo{};
        createInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        createInfo.renderPass = s.renderPass;
        createInfo.attachmentCount = static_cast<uint32_t>(views.size());
        createInfo.pAttachments = views.data();
        createInfo.width = s.imageExtent.width;
        createInfo.height = s.imageExtent.height;
        createInfo.layers = 1;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        throwOnFailure(vkCreateFramebuffer(s.device, &createInfo, nullptr, &framebuffer),
                       "vk::Device::createFramebufferUnique");
        s.framebuffers.push_back(framebuffer);
    }
}

void createFrameSynchronisation() {
    FrameworkState& s = state();
    VkSemaphoreCreateInfo semaphoreInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
    for (VkSemaphore& semaphore : s.semaphores) {
        throwOnFailure(vkCreateSemaphore(s.device, &semaphoreInfo, nullptr, &semaphore),
                       "vk::Device::createSemaphoreUnique");
    }
    // Created signalled, so that a wait on it before anything has been submitted returns at once
    // instead of blocking for ever.
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
    throwOnFailure(vkCreateFence(s.device, &fenceInfo, nullptr, &s.fence), "vk::Device::createFenceUnique");
}

void createCommandPool() {
    FrameworkState& s = state();
    VkCommandPoolCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Transient tells the driver that the command buffers are short-lived. Without the reset flag
    // a buffer cannot be reset on its own; the pool is reset as a whole or the buffer is freed.
    createInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    createInfo.queueFamilyIndex = 0;
    throwOnFailure(vkCreateCommandPool(s.device, &createInfo, nullptr, &s.commandPool),
                   "vk::Device::createCommandPoolUnique");
}

} // namespace

// Returns true or does not return normally: failures are raised by FATAL_ERROR and throwOnFailure,
// not reported as false. The initialized flag is set last, so an attempt that fails midway still
// counts as not initialised and may be repeated.
bool tarnInitFramework(VkInstance instance, VkSurfaceKHR surface, VkPhysicalDevice physicalDevice,
                       VkDevice device, VkQueue queue, const TarnSwapchainConfig& swapchainConfig) {
    if (state().initialized) {
        // A second initialisation would orphan the render pass, synchronisation and pipelines of the first.
        FATAL_ERROR("Framework already initialized. Ensure to invoke tarnDestroyFramework beforehand, or "
                    "tarnUpdateSwapchain for a new swapchain!");
    }
    validateArguments(instance, surface, physicalDevice, device, queue, swapchainConfig);

    FrameworkState& s = state();
    // Stored before any helper runs, because the helpers take no handles as arguments and read
    // them from the state.
    s.instance = instance;
    s.surface = surface;
    s.physicalDevice = physicalDevice;
    s.device = device;
    s.queue = queue;
    s.swapchain = swapchainConfig.swapchainHandle;
    s.imageExtent = swapchainConfig.imageExtent;
    s.swapchainImages = swapchainConfig.swapchainImages;

    // An attempt that failed after this point leaves its messenger behind with initialized still
    // false, so the old one is removed before another is made.
    destroyValidationMessenger();
    createValidationMessenger();
    warnOnExtentMismatch();
    const RenderPassAttachments attachments = createViewsAndDescribeAttachments();
    // Derived from the attachments just described; createRenderPass reads it now and
    // tarnUpdateSwapchain compares against it later.
    s.hasDepthAttachment = !attachments.depthReferences.empty();
    createRenderPass(attachments);
    createFramebuffers();
    createFrameSynchronisation();
    // The largest 64-bit value: adding one wraps to 0, which is well defined for unsigned
    // integers.
    s.frameCounter = UINT64_MAX;
    // Process-wide setup that glslang needs before it compiles anything; tarnDestroyFramework
    // makes the matching finalize call.
    glslang_initialize_process();
    // With a compiler host the tables are made there, and this process never holds them.
    if (!isolatedTaskHostRunning()) {
        prepareGlslCompiler();
    }
    // tarnDestroyFramework undoes these three in reverse: command pool, internal pipeline,
    // pipeline cache.
    createPipelineCache();
    buildInternalPipeline();
    createCommandPool();
    s.initialized = true;
    return true;
}

// Swaps in a new swapchain, for example after a resize, without touching the render pass, so
// pipelines built against it stay usable. All refusals come before the first destruction, which
// leaves the old framebuffers intact when the new configuration does not fit.
void tarnUpdateSwapchain(const TarnSwapchainConfig& swapchainConfig) {
    REQUIRE_INITIALIZED_FOR_CREATION();
    FrameworkState& s = state();
    validateArguments(s.instance, s.surface, s.physicalDevice, s.device, s.queue, swapchainConfig);
    const TarnSwapchainFramebufferComposition& first = swapchainConfig.swapchainImages.front();
    const bool hasDepth = first.depthAttachmentImageDetails.imageHandle != VK_NULL_HANDLE;
    // The render pass was made for a fixed colour format and with or without depth, and
    // framebuffers must be compatible with it. A change in either calls for a new render pass,
    // which this function does not make.
    if (hasDepth != s.hasDepthAttachment ||
        first.colorAttachmentImageDetails.imageFormat !=
            s.swapchainImages[0].colorAttachmentImageDetails.imageFormat) {
        FATAL_ERROR(
            "The swapchain passed to tarnUpdateSwapchain does not fit the framework's render pass: its "
            "colour format or the presence of depth changed");
    }
    // Submitted work may still use the framebuffers and views, and Vulkan forbids destroying them
    // until it has finished.
    throwOnFailure(vkDeviceWaitIdle(s.device), "vk::Device::waitIdle");
    for (VkFramebuffer framebuffer : s.framebuffers) {
        vkDestroyFramebuffer(s.device, framebuffer, nullptr);
    }
    s.framebuffers.clear();
    // The state must hold the new configuration before the two calls below, which read the images
    // and the extent from it.
    s.swapchain = swapchainConfig.swapchainHandle;
    s.imageExtent = swapchainConfig.imageExtent;
    s.swapchainImages = swapchainConfig.swapchainImages;
    createViewsAndDescribeAttachments(); // releases the previous views first
    createFramebuffers();
}

// Gives up the objects tied to the swapchain images and leaves the framework initialised.
// s.swapchainImages is kept, because tarnUpdateSwapchain compares the new colour format with its
// first entry; that call then builds fresh views and framebuffers.
void tarnReleaseSwapchainFramebuffers() {
    REQUIRE_INITIALIZED_FOR_CREATION();
    FrameworkState& s = state();
    throwOnFailure(vkDeviceWaitIdle(s.device), "vk::Device::waitIdle");
    for (VkFramebuffer framebuffer : s.framebuffers) {
        vkDestroyFramebuffer(s.device, framebuffer, nullptr);
    }
    // Cleared so that a later tarnUpdateSwapchain or tarnDestroyFramework finds nothing here to
    // destroy a second time.
    s.framebuffers.clear();
    for (const std::vector<VkImageView>& views : s.imageViews) {
        for (VkImageView view : views) {
            vkDestroyImageView(s.device, view, nullptr);
        }
    }
    s.imageViews.clear();
}

// Releases what tarnInitFramework made, after the device has gone idle. The device must still be
// alive, so the caller destroys it, and the swapchain and surface, afterwards. Handles are set to
// null and lists emptied as they go, so that no stale handle is left for a later
// tarnInitFramework.
void tarnDestroyFramework() {
    FrameworkState& s = state();
    throwOnFailure(vkDeviceWaitIdle(s.device), "vk::Device::waitIdle");
    // Cleared first, so from here on the checks for an initialised framework refuse creation and
    // destruction calls.
    s.initialized = false;
    s.enabledFeatures = {};
    s.reloadParticipants.clear();
    releaseLayoutRegistry();
    vkDestroyCommandPool(s.device, s.commandPool, nullptr);
    s.commandPool = VK_NULL_HANDLE;
    destroyInternalPipeline();
    destroyPipelineCache();
    glslang_finalize_process();
    vkDestroyFence(s.device, s.fence, nullptr);
    s.fence = VK_NULL_HANDLE;
    for (VkSemaphore& semaphore : s.semaphores) {
        vkDestroySemaphore(s.device, semaphore, nullptr);
        semaphore = VK_NULL_HANDLE;
    }
    for (VkFramebuffer framebuffer : s.framebuffers) {
        vkDestroyFramebuffer(s.device, framebuffer, nullptr);
    }
    s.framebuffers.clear();
    vkDestroyRenderPass(s.device, s.renderPass, nullptr);
    s.renderPass = VK_NULL_HANDLE;
    for (const std::vector<VkImageView>& views : s.imageViews) {
        for (VkImageView view : views) {
            vkDestroyImageView(s.device, view, nullptr);
        }
    }
    s.imageViews.clear();
    s.clearValues.clear();
    destroyValidationMessenger();
}

// Has no check for initialisation and returns whatever handle is stored.
VkDevice tarnGetDevice() {
    return state().device;
}

// Gives the dependencies into and out of subpass 0. The count is two with or without depth; only
// the stages and accesses of the first one vary.
std::array<VkSubpassDependency, 2> tarnRenderPassDependencies(bool withDepth) {
    std::array<VkSubpassDependency, 2> dependencies{};
    dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    dependencies[0].dstSubpass = 0;
    // The frame waits for the acquired image at the colour-output stage; having that stage in the source
    // scope orders the colour attachment's layout transition after the wait.
    if (withDepth) {
        // The fragment-test stages on both sides make this pass wait for earlier depth writes
        // before it clears and tests depth. The transfer stage, paired with shader reads, makes
        // earlier copies visible to the fragment shader.
        dependencies[0].srcStageMask =
            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependencies[0].dstStageMask =
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependencies[0].srcAccessMask =
            VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        dependencies[0].dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    } else {
        dependencies[0].srcStageMask =
            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependencies[0].dstStageMask =
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependencies[0].srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        dependencies[0].dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    }
    // Orders the end of the pass after its colour writes. Bottom of pipe with an access mask of 0
    // makes nothing visible to later commands, so work that reads the image afterwards needs its
    // own synchronisation; presentation gets that from a semaphore.
    dependencies[1].srcSubpass = 0;
    dependencies[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    dependencies[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependencies[1].dstStageMask = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    dependencies[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dependencies[1].dstAccessMask = 0;
    return dependencies;
}

/*
 * Turns the swapchain's images into render targets for the scene: a configuration naming colour
 * and depth images, render passes built from it, and framebuffers with their views. A
 * configuration from describeSwapchain goes to createCustomRenderPass, whose pass and framebuffers
 * are then begun while a command buffer is recorded. The same configuration can give a chain of
 * three passes that clear, load and finish the same attachments, with a barrier recorded between
 * them. Colour comes before depth in the attachment lists, the framebuffer views and the clear
 * values, and these must stay in step. Views gather in one global list, which
 * destroyCustomFramebuffers empties.
 */
#include "RenderPass.h"

#include <stdexcept>

#include "ScreenEncoding.h"
#include "VulkanSetup.h"

// Shared by all passes rather than held per CustomRenderPass, so tearing down one pass's
// framebuffers also destroys views made for another.
std::vector<VkImageView> swapchainImageViews;

namespace {
// The usage flags decide, not the format: an image described without the depth usage bit is
// treated as colour in its view's aspect, its layouts and its attachment reference.
bool isDepth(const TarnSwapchainImageDetails& details) {
    return (details.imageUsage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}
} // namespace

// A non-empty `encodedImages` needs at least one entry per swapchain image, as both lists are read
// with the same index.
TarnSwapchainConfig describeSwapchain(const VulkanContext& context, VkExtent2D extent, VkImage depthImage,
                                      bool depthTestEnabled, const std::vector<VkImage>& encodedImages) {
    TarnSwapchainConfig config;
    config.swapchainHandle = context.swapchain;
    config.imageExtent = extent;
    const bool encoded = !encodedImages.empty();
    for (size_t i = 0; i < context.swapchainImages.size(); ++i) {
        TarnSwapchainFramebufferComposition composition{};
        TarnSwapchainImageDetails& color = composition.colorAttachmentImageDetails;
        color.imageHandle = encoded ? encodedImages[i] : context.swapchainImages[i];
        color.imageFormat = encoded ? encodedDrawFormat : context.swapchainFormat;
        color.imageUsage =
            encoded ? VkImageUsageFlags(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT)
                    : context.swapchainUsage;
        composition.colorAttachmentImageDetails.clearValue.color = sceneClearColor;
        // Without depth testing the depth details stay value-initialised, and a null image handle
        // there is what createScenePass and createCustomFramebuffers read as "no depth
        // attachment".
        if (depthTestEnabled) {
            // All compositions name the same depth image; only the colour image differs from one
            // to the next.
            composition.depthAttachmentImageDetails.imageHandle = depthImage;
            composition.depthAttachmentImageDetails.imageFormat = VK_FORMAT_D32_SFLOAT;
            composition.depthAttachmentImageDetails.imageUsage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
            // 1.0 is the far end of the depth range. The passes built here are cleared with the
            // values in beginSceneRenderPass, not with these, so a change to one belongs in both.
            composition.depthAttachmentImageDetails.clearValue.depthStencil = {1.0f, 0};
        }
        config.swapchainImages.push_back(composition);
    }
    return config;
}

VkImageView createAttachmentView(VkDevice device, const TarnSwapchainImageDetails& details) {
    VkImageViewCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    createInfo.image = details.imageHandle;
    createInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    createInfo.format = details.imageFormat;
    createInfo.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                             VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
    // One aspect only, then base level 0, one level, base layer 0, one layer. The depth format set
    // in describeSwapchain has no stencil part, so the depth bit alone covers it.
    createInfo.subresourceRange = {isDepth(details) ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT)
                                                    : VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT),
                                   0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (vkCreateImageView(device, &createInfo, nullptr, &view) != VK_SUCCESS) {
        throw std::runtime_error("Failed to create image view for swapchain image!");
    }
    return view;
}

VkImageView createSwapchainImageView(VkDevice device, const TarnSwapchainImageDetails& details) {
    const VkImageView view = createAttachmentView(device, details);
    // Registered only once creation has succeeded: a throw above leaves the list without a null or
    // half-made entry.
    swapchainImageViews.push_back(view);
    return view;
}

namespace {

// The scene pass whole, or one of its parts (see ScenePassParts).
enum class ScenePassKind { Whole, FirstPart, NextPart, LastPart };

// Builds a single-subpass render pass from the first composition, which stands for the rest, so
// the configuration must hold at least one image and all must share formats and usage. The kinds
// differ only in load and store operations and in layouts, which Vulkan leaves out of render pass
// compatibility; that lets one set of framebuffers and pipelines serve them all.
VkRenderPass createScenePass(VkDevice device, const TarnSwapchainConfig& swapchainConfig,
                             VkImageLayout colorFinalLayout, ScenePassKind kind) {
    const TarnSwapchainFramebufferComposition& first = swapchainConfig.swapchainImages.front();
    const bool hasColor = first.colorAttachmentImageDetails.imageHandle != VK_NULL_HANDLE;
    const bool hasDepth = first.depthAttachmentImageDetails.imageHandle != VK_NULL_HANDLE;
    std::vector<TarnSwapchainImageDetails> sources;
    // The order here fixes the attachment indices: with both present, colour is 0 and depth is 1.
    if (hasColor) {
        sources.push_back(first.colorAttachmentImageDetails);
    }
    if (hasDepth) {
        sources.push_back(first.depthAttachmentImageDetails);
    }

    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> colorReferences;
    VkAttachmentReference depthReference{};
    bool haveDepthReference = false;
    for (const TarnSwapchainImageDetails& source : sources) {
        const bool depth = isDepth(source);
        // Between parts the colour attachment stays in its drawing layout: a layout transition as a part
        // begins would come before its load in no order the shared dependencies give.
        const bool handsOn = kind == ScenePassKind::FirstPart || kind == ScenePassKind::NextPart;
        // Whole neither loads nor hands on, FirstPart only hands on, NextPart does both and
        // LastPart only loads.
        const bool loads = kind == ScenePassKind::NextPart || kind == ScenePassKind::LastPart;
        const VkImageLayout drawingLayout = depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                                  : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // For colour, `colorFinalLayout` thus takes effect in Whole and LastPart alone; depth ends
        // in its attachment layout in all four kinds.
        const VkImageLayout finalLayout = depth || handsOn ? drawingLayout : colorFinalLayout;
        VkAttachmentDescription description{};
        description.format = source.imageFormat;
        description.samples = VK_SAMPLE_COUNT_1_BIT;
        description.loadOp = loads ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
        // The whole pass needs no depth afterwards; the parts hand it on to the next.
        description.storeOp = depth && kind == ScenePassKind::Whole ? VK_ATTACHMENT_STORE_OP_DONT_CARE
                                                                    : VK_ATTACHMENT_STORE_OP_STORE;
        description.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        description.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // An undefined initial layout lets the driver discard the old contents, which is harmless
        // before a clear. A loading part must instead name the layout the part before it ended in,
        // or the contents would be lost.
        description.initialLayout = loads ? drawingLayout : VK_IMAGE_LAYOUT_UNDEFINED;
        description.finalLayout = finalLayout;
        const uint32_t index = static_cast<uint32_t>(attachments.size());
        attachments.push_back(description);
        if (depth) {
            depthReference = {index, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
            haveDepthReference = true;
        } else {
            colorReferences.push_back({index, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        }
    }

    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<uint32_t>(colorReferences.size());
    // Points into the vector, so the references must all be added before this and outlive the
    // vkCreateRenderPass call.
    subpass.pColorAttachments = colorReferences.data();
    subpass.pDepthStencilAttachment = haveDepthReference ? &depthReference : nullptr;

    // The same dependencies as tarn's render pass, so the framework's pipelines can draw in this pass.
    // Compatible render passes have the same dependencies: a part's hand-over to the next is a barrier of
    // its own (recordScenePartHandOver).
    const std::array<VkSubpassDependency, 2> dependencies = tarnRenderPassDependencies(haveDepthReference);

    VkRenderPassCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    createInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
    createInfo.pAttachments = attachments.data();
    createInfo.subpassCount = 1;
    createInfo.pSubpasses = &subpass;
    createInfo.dependencyCount = 2;
    createInfo.pDependencies = dependencies.data();
    VkRenderPass renderPass = VK_NULL_HANDLE;
    if (vkCreateRenderPass(device, &createInfo, nullptr, &renderPass) != VK_SUCCESS) {
        throw std::runtime_error("Failed to create render pass!");
    }
    return renderPass;
}

} // namespace

CustomRenderPass createCustomRenderPass(VkDevice device, const TarnSwapchainConfig& swapchainConfig,
                                        VkImageLayout colorFinalLayout) {
    CustomRenderPass pass;
    pass.renderPass = createScenePass(device, swapchainConfig, colorFinalLayout, ScenePassKind::Whole);
    // The framebuffers come second because each is created against the finished render pass.
    pass.framebuffers = createCustomFramebuffers(device, pass.renderPass, swapchainConfig);
    return pass;
}

ScenePassParts createScenePassParts(VkDevice device, const TarnSwapchainConfig& swapchainConfig,
                                    VkImageLayout colorFinalLayout) {
    ScenePassParts parts;
    // The handles start out null and vkDestroyRenderPass ignores null, so if the second creation
    // throws, the cleanup destroys `first` and passes over the other two.
    try {
        parts.first = createScenePass(device, swapchainConfig, colorFinalLayout, ScenePassKind::FirstPart);
        parts.next = createScenePass(device, swapchainConfig, colorFinalLayout, ScenePassKind::NextPart);
        parts.last = createScenePass(device, swapchainConfig, colorFinalLayout, ScenePassKind::LastPart);
    } catch (...) {
        destroyScenePassParts(device, parts);
        throw;
    }
    return parts;
}

void recordScenePartHandOver(VkCommandBuffer commandBuffer) {
    // A global memory barrier names no image and changes no layout; none is needed, since one part
    // ends in the layouts the next begins with.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask =
        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    // Reads cover the load operations, blending and depth tests; writes are listed too, so that
    // the next part's output cannot overtake what was written before.
    barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    // Colour is loaded and stored in the attachment output stage, while depth is loaded in the
    // early tests and stored in the late ones, so both test stages are needed on either side.
    const VkPipelineStageFlags stages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                        VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                        VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    vkCmdPipelineBarrier(commandBuffer, stages, stages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

void destroyScenePassParts(VkDevice device, ScenePassParts& parts) {
    vkDestroyRenderPass(device, parts.first, nullptr);
    vkDestroyRenderPass(device, parts.next, nullptr);
    vkDestroyRenderPass(device, parts.last, nullptr);
    // Nulls the handles, so a second call does nothing.
    parts = {};
}

// Makes new views for each framebuffer, even of the shared depth image: three swapchain images
// with depth give three framebuffers and six views.
std::vector<VkFramebuffer> createCustomFramebuffers(VkDevice device, VkRenderPass renderPass,
                                                    const TarnSwapchainConfig& swapchainConfig) {
    const TarnSwapchainFramebufferComposition& first = swapchainConfig.swapchainImages.front();
    const bool hasColor = first.colorAttachmentImageDetails.imageHandle != VK_NULL_HANDLE;
    const bool hasDepth = first.depthAttachmentImageDetails.imageHandle != VK_NULL_HANDLE;
    std::vector<VkFramebuffer> framebuffers;
    for (const TarnSwapchainFramebufferComposition& composition : swapchainConfig.swapchainImages) {
        std::vector<VkImageView> views;
        // Views must follow the attachment order of createScenePass, colour then depth, since a
        // framebuffer matches them to the pass by index.
        if (hasColor) {
            views.push_back(createSwapchainImageView(device, composition.colorAttachmentImageDetails));
        }
        if (hasDepth) {
            views.push_back(createSwapchainImageView(device, composition.depthAttachmentImageDetails));
        }
        VkFramebufferCreateInfo framebufferInfo{};
        framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        framebufferInfo.renderPass = renderPass;
        framebufferInfo.attachmentCount = static_cast<uint32_t>(views.size());
        framebufferInfo.pAttachments = views.data();
        framebufferInfo.width = swapchainConfig.imageExtent.width;
        framebufferInfo.height = swapchainConfig.imageExtent.height;
        framebufferInfo.layers = 1;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        if (vkCreateFramebuffer(device, &framebufferInfo, nullptr, &framebuffer) != VK_SUCCESS) {
            throw std::runtime_error("Failed to create custom framebuffer!");
        }
        framebuffers.push_back(framebuffer);
    }
    return framebuffers;
}

// Framebuffers go before the views they refer to, and the device must have finished using both.
// The render pass itself is kept, so createCustomFramebuffers can be called with it again for new
// images.
void destroyCustomFramebuffers(VkDevice device, CustomRenderPass& pass) {
    for (VkFramebuffer framebuffer : pass.framebuffers) {
        vkDestroyFramebuffer(device, framebuffer, nullptr);
    }
    pass.framebuffers.clear();
    for (VkImageView view : swapchainImageViews) {
        vkDestroyImageView(device, view, nullptr);
    }
    swapchainImageViews.clear();
}

void beginSceneRenderPass(VkCommandBuffer commandBuffer, const CustomRenderPass& pass, VkExtent2D extent,
                          uint32_t imageIndex) {
    // Framebuffers lie in swapchain image order, so `imageIndex` must be below their number.
    beginSceneRenderPass(commandBuffer, pass.renderPass, pass.framebuffers[imageIndex], extent);
}

// Leaves the render pass open for draws; the caller ends it.
void beginSceneRenderPass(VkCommandBuffer commandBuffer, VkRenderPass renderPass, VkFramebuffer framebuffer,
                          VkExtent2D extent) {
    // Indexed by attachment: 0 for colour, 1 for depth.
    VkClearValue clearValues[2]{};
    clearValues[0].color = sceneClearColor;
    clearValues[1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo beginInfo{};
    beginInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    beginInfo.renderPass = renderPass;
    beginInfo.framebuffer = framebuffer;
    beginInfo.renderArea = {{0, 0}, extent};
    // Two values are given whatever the pass: Vulkan ignores those for attachments that are absent
    // or loaded instead of cleared.
    beginInfo.clearValueCount = 2;
    beginInfo.pClearValues = clearValues;
    vkCmdBeginRenderPass(commandBuffer, &beginInfo, VK_SUBPASS_CONTENTS_INLINE);
    // Every pipeline of the pass takes its viewport and scissor as dynamic state.
    tarnCmdSetViewportAndScissor(commandBuffer, extent);
}

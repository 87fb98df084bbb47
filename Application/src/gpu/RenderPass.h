#pragma once
// The scene render pass: one colour attachment per swapchain image and, with depth testing, a shared depth
// image; one framebuffer per swapchain image.

#include <vector>

#include <vulkan/vulkan.h>

#include "Tarn.h"

struct VulkanContext;

constexpr VkClearColorValue sceneClearColor = {{0.14f, 0.4f, 0.37f, 1.0f}};

struct CustomRenderPass {
    VkRenderPass renderPass = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> framebuffers;
};

// Every view made by createSwapchainImageView, destroyed from here at shutdown.
extern std::vector<VkImageView> swapchainImageViews;

// The swapchain description shared by tarn and the application's render pass.
// Where `encodedImages` are given (see ScreenEncoding.h), the scene is drawn into them instead of the
// swapchain's images.
TarnSwapchainConfig describeSwapchain(const VulkanContext& context, VkExtent2D extent, VkImage depthImage,
                                      bool depthTestEnabled, const std::vector<VkImage>& encodedImages = {});

// Throws std::runtime_error when the render pass, a view or a framebuffer cannot be created.
// The colour attachment ends in `colorFinalLayout`: presented, or copied from where the swapchain does not
// encode.
CustomRenderPass createCustomRenderPass(VkDevice device, const TarnSwapchainConfig& swapchainConfig,
                                        VkImageLayout colorFinalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
// The scene pass in parts, for frames whose passes are timed: a timestamp inside one render pass is not
// ordered with the work of the passes drawn before it on a device that rasterises in tiles (a software
// device shades each tile's draws in turn, so a timestamp takes the time the last tile reached it), while
// one between render passes follows all of it. `first` clears both attachments and keeps them, `next` loads
// and keeps them, `last` loads them and ends in the scene pass's layouts; all are compatible with the scene
// pass, so its framebuffers and pipelines serve them.
struct ScenePassParts {
    VkRenderPass first = VK_NULL_HANDLE;
    VkRenderPass next = VK_NULL_HANDLE;
    VkRenderPass last = VK_NULL_HANDLE;
};
ScenePassParts createScenePassParts(VkDevice device, const TarnSwapchainConfig& swapchainConfig,
                                    VkImageLayout colorFinalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
void destroyScenePassParts(VkDevice device, ScenePassParts& parts);
// Between two parts, outside any render pass: what the part before wrote to the attachments comes before
// the next part's layout transitions, loads and draws.
void recordScenePartHandOver(VkCommandBuffer commandBuffer);
// A 2D view of the attachment's first level and layer, its aspect from its usage; the caller owns it.
VkImageView createAttachmentView(VkDevice device, const TarnSwapchainImageDetails& details);
// The same view, kept in swapchainImageViews.
VkImageView createSwapchainImageView(VkDevice device, const TarnSwapchainImageDetails& details);
// One framebuffer per swapchain image, with its views (kept in swapchainImageViews).
std::vector<VkFramebuffer> createCustomFramebuffers(VkDevice device, VkRenderPass renderPass,
                                                    const TarnSwapchainConfig& swapchainConfig);
// Destroys the pass's framebuffers and every view in swapchainImageViews (before a swapchain re-creation).
void destroyCustomFramebuffers(VkDevice device, CustomRenderPass& pass);

// Begins the pass on the framebuffer of `imageIndex` with the scene's clear values, and sets the viewport
// and scissor to `extent`.
void beginSceneRenderPass(VkCommandBuffer commandBuffer, const CustomRenderPass& pass, VkExtent2D extent,
                          uint32_t imageIndex);
// The same with a pass of ScenePassParts (or any pass compatible with the scene's) on `framebuffer`.
void beginSceneRenderPass(VkCommandBuffer commandBuffer, VkRenderPass renderPass, VkFramebuffer framebuffer,
                          VkExtent2D extent);

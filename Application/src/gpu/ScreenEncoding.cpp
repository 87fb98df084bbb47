/*
 * Adds a last render pass that copies already encoded colour into swapchain images whose format
 * does not encode it. createScreenEncoding decides from the swapchain's format and colour space
 * whether that is needed, then makes the render pass and the layouts before the pipeline, which
 * takes handles from both, and last one group of targets per swapchain image. The vectors of
 * ScreenEncoding run in parallel, so one swapchain image index picks the matching image, views,
 * framebuffer and descriptor set. When the swapchain is replaced, releaseScreenEncodingTargets has
 * to run before createScreenEncoding is called again.
 */
#include "ScreenEncoding.h"

#include <stdexcept>
#include <string>

#include "Diagnostics.h"
#include "PipelineBuilder.h"
#include "RenderPass.h"
#include "Shaders.h"
#include "Tarn.h"
#include "VulkanSetup.h"

namespace {

// Stored as UNORM bytes and drawn through an sRGB view: read through a UNORM view, the pass copies the
// encoded values as they are.
constexpr VkFormat encodedStorageFormat = VK_FORMAT_R8G8B8A8_UNORM;

// Builds the triangle from the vertex index alone: index 0 gives corner (0, 0), 1 gives (2, 0) and
// 2 gives (0, 2), which become the clip positions (-1, -1), (3, -1) and (-1, 3). The visible
// square from -1 to 1 lies wholly inside it, so three vertices cover the screen without a seam
// along a diagonal.
const char* const fullScreenVertex = R"(#version 450
void main() {
    const vec2 corner = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const copyFragment = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D drawn;
layout(location = 0) out vec4 color;
void main() {
    color = texelFetch(drawn, ivec2(gl_FragCoord.xy), 0);
}
)";

// Makes both the view a drawn image is read through and the view of a swapchain image. The format
// is the caller's choice because it decides how the image's bytes are interpreted.
VkImageView createView(VkDevice device, VkImage image, VkFormat format) {
    TarnSwapchainImageDetails details{};
    details.imageHandle = image;
    details.imageFormat = format;
    details.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    return createAttachmentView(device, details);
}

void createRenderPass(VkDevice device, VkFormat swapchainFormat, ScreenEncoding& encoding) {
    VkAttachmentDescription attachment{};
    attachment.format = swapchainFormat;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE; // every pixel is written
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // An undefined initial layout lets the driver drop the earlier contents, which this pass
    // overwrites anyway, and is valid both for an image's first use and for one that was presented
    // before.
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachment.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    // The image is acquired by the time colour output waits on the acquire semaphore.
    VkSubpassDependency dependency{};
    // Without this dependency Vulkan's implicit one would start at the top of the pipe, and the
    // change out of the undefined layout could run before the semaphore wait. The source access
    // stays 0 because no earlier write has to be kept.
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 1;
    info.pAttachments = &attachment;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    REQUIRE_VULKAN_SUCCESS(vkCreateRenderPass(device, &info, nullptr, &encoding.renderPass),
                           "create the screen encoding's render pass");
}

void createLayouts(VkDevice device, ScreenEncoding& encoding) {
    VkSamplerCreateInfo samplerInfo{};
    samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // texelFetch ignores filtering and address modes; the sampler is here because a combined image
    // sampler descriptor needs one.
    samplerInfo.magFilter = VK_FILTER_NEAREST;
    samplerInfo.minFilter = VK_FILTER_NEAREST;
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    REQUIRE_VULKAN_SUCCESS(vkCreateSampler(device, &samplerInfo, nullptr, &encoding.sampler),
                           "create the screen encoding's sampler");
    // Binding 0, one descriptor, fragment stage: this must agree with the declaration in
    // copyFragment and with the descriptor write in createTargets.
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                               VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setInfo.bindingCount = 1;
    setInfo.pBindings = &binding;
    REQUIRE_VULKAN_SUCCESS(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &encoding.setLayout),
                           "create the screen encoding's set layout");
    REQUIRE_VULKAN_SUCCESS(createPipelineLayout(device, {encoding.setLayout}, encoding.pipelineLayout),
                           "create the screen encoding's pipeline layout");
}

void createPipeline(VkDevice device, ScreenEncoding& encoding) {
    const VkShaderModule vertex = createShaderModuleFromSpirv(
        device, compileGlslToSpirv(fullScreenVertex, "screen encoding", VK_SHADER_STAGE_VERTEX_BIT),
        "screen encoding");
    VkShaderModule fragment = VK_NULL_HANDLE;
    try {
        fragment = createShaderModuleFromSpirv(
            device, compileGlslToSpirv(copyFragment, "screen encoding", VK_SHADER_STAGE_FRAGMENT_BIT),
            "screen encoding");
    } catch (...) {
        // A fragment shader that fails to compile would otherwise leak the vertex module, which no
        // field of the encoding holds.
        vkDestroyShaderModule(device, vertex, nullptr);
        throw;
    }
    // One full-screen triangle without vertex input, copied as it is: no depth, no blending, no culling.
    GraphicsPipelineDescription description;
    description.stages = {shaderStage(VK_SHADER_STAGE_VERTEX_BIT, vertex),
                          shaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fragment)};
    description.layout = encoding.pipelineLayout;
    description.renderPass = encoding.renderPass;
    description.cache = tarnPipelineCache();
    // The result is checked only after both modules are destroyed, so a failure does not leak
    // them. Vulkan needs the modules just while the pipeline is being created.
    const VkResult result = createGraphicsPipeline(device, description, encoding.pipeline);
    vkDestroyShaderModule(device, fragment, nullptr);
    vkDestroyShaderModule(device, vertex, nullptr);
    REQUIRE_VULKAN_SUCCESS(result, "create the screen encoding's pipeline");
}

// Appends one entry per swapchain image to each vector and then reads them back by the same index,
// so the vectors must be empty on entry: with old entries left, drawImages[i] would be an old
// image. Each handle is stored in the encoding soon after it is made, where
// releaseScreenEncodingTargets finds it even if a later step throws.
void createTargets(const VulkanContext& context, VkExtent2D extent, ScreenEncoding& encoding) {
    const VkDevice device = context.device;
    const uint32_t count = static_cast<uint32_t>(context.swapchainImages.size());
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, count};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Each image takes one set holding one descriptor, so the pool is sized exactly: three
    // swapchain images give three sets and three descriptors.
    poolInfo.maxSets = count;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;
    REQUIRE_VULKAN_SUCCESS(vkCreateDescriptorPool(device, &poolInfo, nullptr, &encoding.pool),
                           "create the screen encoding's descriptor pool");
    for (uint32_t i = 0; i < count; ++i) {
        // The mutable flag allows views in a format other than the image's own, which the sRGB
        // view for drawing needs over this UNORM image. The two usages match its two roles, target
        // of the scene pass and source of the copy.
        encoding.drawImages.push_back(tarnCreateDeviceLocalImageWithBackingMemory(
            context.physicalDevice, device, extent.width, extent.height, encodedStorageFormat,
            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
            VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT));
        encoding.readViews.push_back(createView(device, encoding.drawImages[i], encodedStorageFormat));
        encoding.swapchainViews.push_back(
            createView(device, context.swapchainImages[i], context.swapchainFormat));
        VkFramebufferCreateInfo framebufferInfo{};
        framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        framebufferInfo.renderPass = encoding.renderPass;
        framebufferInfo.attachmentCount = 1;
        framebufferInfo.pAttachments = &encoding.swapchainViews[i];
        framebufferInfo.width = extent.width;
        framebufferInfo.height = extent.height;
        framebufferInfo.layers = 1;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        REQUIRE_VULKAN_SUCCESS(vkCreateFramebuffer(device, &framebufferInfo, nullptr, &framebuffer),
                               "create the screen encoding's framebuffer");
        encoding.framebuffers.push_back(framebuffer);
        VkDescriptorSetAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        allocateInfo.descriptorPool = encoding.pool;
        allocateInfo.descriptorSetCount = 1;
        allocateInfo.pSetLayouts = &encoding.setLayout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        REQUIRE_VULKAN_SUCCESS(vkAllocateDescriptorSets(device, &allocateInfo, &set),
                               "create the screen encoding's descriptor set");
        encoding.sets.push_back(set);
        // Names the layout the image will have when the copy reads it, not its layout now; the
        // scene pass has to leave it so. The write's binding stays 0, the one the shader declares.
        const VkDescriptorImageInfo image{encoding.sampler, encoding.readViews[i],
                                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        write.pImageInfo = &image;
        vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
    }
}

} // namespace

// Both conditions must hold: the colour space is the sRGB one and the format is listed below.
// B8G8R8A8_UNORM in that space gives true, while B8G8R8A8_SRGB gives false because the hardware
// encodes on write.
bool swapchainStoresLinearColor(VkFormat format, VkColorSpaceKHR colorSpace) {
    if (colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
        return false; // a wide-gamut or HDR space has an encoding of its own
    }
    switch (format) {
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_A8B8G8R8_UNORM_PACK32:
    case VK_FORMAT_R16G16B16A16_UNORM:
    case VK_FORMAT_R5G6B5_UNORM_PACK16:
    case VK_FORMAT_B5G6R5_UNORM_PACK16:
        return true;
    // Formats not listed, the sRGB and floating-point ones among them, get no extra pass. A new
    // format belongs above only if it stores written values unencoded.
    default:
        return false;
    }
}

void createScreenEncoding(const VulkanContext& context, VkExtent2D extent, ScreenEncoding& encoding) {
    // Returning early creates no images, so after a release encodesScreen answers false and
    // callers can tell that the scene goes straight to the swapchain.
    if (!swapchainStoresLinearColor(context.swapchainFormat, context.swapchainColorSpace)) {
        return;
    }
    if (encoding.renderPass == VK_NULL_HANDLE) {
        createRenderPass(context.device, context.swapchainFormat, encoding);
        createLayouts(context.device, encoding);
        createPipeline(context.device, encoding);
    }
    createTargets(context, extent, encoding);
}

// Destroys users before what they use: framebuffers, then the views they refer to, then the images
// beneath the views. The swapchain's own images are not destroyed here, since they belong to the
// swapchain. The GPU must have finished with all of these objects. With nothing created the loops
// do nothing and Vulkan ignores the null pool.
void releaseScreenEncodingTargets(VkDevice device, ScreenEncoding& encoding) {
    for (VkFramebuffer framebuffer : encoding.framebuffers) {
        vkDestroyFramebuffer(device, framebuffer, nullptr);
    }
    for (VkImageView view : encoding.swapchainViews) {
        vkDestroyImageView(device, view, nullptr);
    }
    for (VkImageView view : encoding.readViews) {
        vkDestroyImageView(device, view, nullptr);
    }
    for (VkImage image : encoding.drawImages) {
        tarnDestroyImageAndItsBackingMemory(image);
    }
    vkDestroyDescriptorPool(device, encoding.pool, nullptr); // and its sets
    // Emptying the vectors and the pool handle keeps a second release from destroying the same
    // handles twice and lets createTargets start again at index 0.
    encoding.framebuffers.clear();
    encoding.swapchainViews.clear();
    encoding.readViews.clear();
    encoding.drawImages.clear();
    encoding.sets.clear();
    encoding.pool = VK_NULL_HANDLE;
}

void destroyScreenEncoding(VkDevice device, ScreenEncoding& encoding) {
    releaseScreenEncodingTargets(device, encoding);
    vkDestroyPipeline(device, encoding.pipeline, nullptr);
    vkDestroyPipelineLayout(device, encoding.pipelineLayout, nullptr);
    vkDestroyDescriptorSetLayout(device, encoding.setLayout, nullptr);
    vkDestroySampler(device, encoding.sampler, nullptr);
    vkDestroyRenderPass(device, encoding.renderPass, nullptr);
    // The reset also nulls the render pass, which makes a later createScreenEncoding build the
    // whole pass again.
    encoding = ScreenEncoding{};
}

// Must be recorded outside a render pass, after the scene pass in the same frame. The image index
// is that of the acquired swapchain image, and the scene must have been drawn into the entry of
// drawImages with the same index.
void recordScreenEncoding(VkCommandBuffer commandBuffer, const ScreenEncoding& encoding, uint32_t imageIndex,
                          VkExtent2D extent) {
    // The scene pass's colour writes before this pass's reads.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    // A global memory barrier is enough, as the image is already in the layout the descriptor
    // names and needs no transition.
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
    VkRenderPassBeginInfo beginInfo{};
    beginInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    beginInfo.renderPass = encoding.renderPass;
    beginInfo.framebuffer = encoding.framebuffers[imageIndex];
    // The area has to span the whole image: the attachment's old contents are not loaded, so
    // pixels outside it would be undefined.
    beginInfo.renderArea = {{0, 0}, extent};
    vkCmdBeginRenderPass(commandBuffer, &beginInfo, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, encoding.pipeline);
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, encoding.pipelineLayout, 0, 1,
                            &encoding.sets[imageIndex], 0, nullptr);
    // The pipeline is kept when the window changes size, so the size is supplied with each
    // recording.
    tarnCmdSetViewportAndScissor(commandBuffer, extent);
    vkCmdDraw(commandBuffer, 3, 1, 0, 0);
    vkCmdEndRenderPass(commandBuffer);
}

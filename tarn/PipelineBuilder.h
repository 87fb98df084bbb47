#pragma once
// The one way the program makes shader modules, pipeline layouts and graphics pipelines: the framework's
// pipelines, the scene's and the screen encoding's all describe theirs here and get them made the same way.

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

// Everything that differs between the program's graphics pipelines. The rest is the same for all of them:
// one sample, a line width of 1, and viewport and scissor dynamic (set when drawing, so that a re-created
// swapchain of another size needs no new pipelines).
struct GraphicsPipelineDescription {
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkVertexInputBindingDescription> vertexBindings;
    std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    uint32_t patchControlPoints = 0; // with tessellation stages: corners per patch
    VkPolygonMode polygonMode = VK_POLYGON_MODE_FILL;
    VkCullModeFlags cullMode = VK_CULL_MODE_NONE;
    VkFrontFace frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    bool depthTest = false; // test and write, nearer passes
    VkPipelineColorBlendAttachmentState blend = opaqueColour();
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkPipelineCache cache = VK_NULL_HANDLE;

    // Writes every channel as drawn.
    static VkPipelineColorBlendAttachmentState opaqueColour();
    // Colour blended by the drawn alpha over what is there; the alpha channel as the factors given.
    static VkPipelineColorBlendAttachmentState alphaBlended(VkBlendFactor sourceAlpha,
                                                            VkBlendFactor destinationAlpha);
};

// A stage of `module` entered at "main".
VkPipelineShaderStageCreateInfo shaderStage(VkShaderStageFlagBits stage, VkShaderModule module);

// Makes the pipeline; the result of vkCreateGraphicsPipelines, `pipeline` null unless it succeeded.
VkResult createGraphicsPipeline(VkDevice device, const GraphicsPipelineDescription& description,
                                VkPipeline& pipeline);
// A pipeline layout of the set layouts in order and the push constant ranges; the result of the call.
VkResult createPipelineLayout(VkDevice device, const std::vector<VkDescriptorSetLayout>& setLayouts,
                              VkPipelineLayout& layout,
                              const std::vector<VkPushConstantRange>& pushConstants = {});
// A shader module of the SPIR-V with its loops' unrolling hints taken out (tarnWithoutForcedUnrolling): a
// forced unroll of a long loop takes the driver seconds to minutes; and its loops bounded by the loop budget
// in use (withLoopBudget), so that no draw or dispatch of it runs for ever. The result of
// vkCreateShaderModule.
VkResult createShaderModuleOf(VkDevice device, const std::vector<uint32_t>& spirv, VkShaderModule& module);

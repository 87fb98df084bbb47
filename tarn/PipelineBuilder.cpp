/*
 * Turns plain descriptions into Vulkan objects: shader modules, pipeline layouts and graphics
 * pipelines. SPIR-V goes through two rewrites before it becomes a module, `shaderStage` wraps that
 * module, and the stages, a layout and a render pass then meet in a GraphicsPipelineDescription.
 * Nothing here keeps state or destroys what it made; each creating function hands back the
 * VkResult and leaves the handling of a failure to its caller.
 */
#include "LoopBudget.h"
#include "PipelineBuilder.h"

#include "Tarn.h"

VkPipelineColorBlendAttachmentState GraphicsPipelineDescription::opaqueColour() {
    // Zeroed, so blending is off; the write mask has to be set, since a mask of 0 would write no
    // channel at all.
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
    return blend;
}

VkPipelineColorBlendAttachmentState
GraphicsPipelineDescription::alphaBlended(VkBlendFactor sourceAlpha, VkBlendFactor destinationAlpha) {
    // Starts from `opaqueColour` for its write mask. With a drawn alpha of 0.25, a drawn red of
    // 0.8 over 0.4 gives 0.25 * 0.8 + 0.75 * 0.4 = 0.5.
    VkPipelineColorBlendAttachmentState blend = opaqueColour();
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = sourceAlpha;
    blend.dstAlphaBlendFactor = destinationAlpha;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    return blend;
}

VkPipelineShaderStageCreateInfo shaderStage(VkShaderStageFlagBits stage, VkShaderModule module) {
    VkPipelineShaderStageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage = stage;
    info.module = module;
    // A string literal, so the pointer stays valid in the copy returned. The module is held by
    // handle and must exist until the pipeline has been made.
    info.pName = "main";
    return info;
}

VkResult createGraphicsPipeline(VkDevice device, const GraphicsPipelineDescription& d, VkPipeline& pipeline) {
    // The create info built below points into these local structures and into the vectors of `d`,
    // so they all have to stay alive and unmoved until vkCreateGraphicsPipelines returns.
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(d.vertexBindings.size());
    vertexInput.pVertexBindingDescriptions = d.vertexBindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(d.vertexAttributes.size());
    vertexInput.pVertexAttributeDescriptions = d.vertexAttributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly{};
    inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    inputAssembly.topology = d.topology;

    VkPipelineTessellationStateCreateInfo tessellation{};
    tessellation.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
    tessellation.patchControlPoints = d.patchControlPoints;

    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The counts are needed although both states are dynamic; the rectangles themselves stay null
    // here and must be set in the command buffer before drawing.
    viewportState.viewportCount = 1;
    viewportState.scissorCount = 1;
    const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamicState{};
    dynamicState.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamicState.dynamicStateCount = 2;
    dynamicState.pDynamicStates = dynamicStates;

    VkPipelineRasterizationStateCreateInfo rasterization{};
    rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rasterization.polygonMode = d.polygonMode;
    rasterization.cullMode = d.cullMode;
    rasterization.frontFace = d.frontFace;
    rasterization.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    VkPipelineDepthStencilStateCreateInfo depthStencil{};
    depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depthStencil.depthTestEnable = d.depthTest ? VK_TRUE : VK_FALSE;
    // Test and write go together: without the depth test Vulkan writes no depth either. With LESS,
    // a fragment at exactly the stored depth is rejected.
    depthStencil.depthWriteEnable = d.depthTest ? VK_TRUE : VK_FALSE;
    depthStencil.depthCompareOp = VK_COMPARE_OP_LESS;

    VkPipelineColorBlendStateCreateInfo colorBlend{};
    colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    // One blend state, so subpass 0 of `d.renderPass` has to have exactly one colour attachment.
    colorBlend.attachmentCount = 1;
    colorBlend.pAttachments = &d.blend;

    VkGraphicsPipelineCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    createInfo.stageCount = static_cast<uint32_t>(d.stages.size());
    createInfo.pStages = d.stages.data();
    createInfo.pVertexInputState = &vertexInput;
    createInfo.pInputAssemblyState = &inputAssembly;
    // 0 control points means no tessellation, and the state is left out. A description with
    // tessellation stages must set the count and use the patch list topology.
    createInfo.pTessellationState = d.patchControlPoints > 0 ? &tessellation : nullptr;
    createInfo.pViewportState = &viewportState;
    createInfo.pRasterizationState = &rasterization;
    createInfo.pMultisampleState = &multisample;
    createInfo.pDepthStencilState = &depthStencil;
    createInfo.pColorBlendState = &colorBlend;
    createInfo.pDynamicState = &dynamicState;
    createInfo.layout = d.layout;
    createInfo.renderPass = d.renderPass;
    createInfo.subpass = 0;
    // Cleared before the call and again on failure, so a caller never finds an old handle or a
    // half-made one in `pipeline`.
    pipeline = VK_NULL_HANDLE;
    const VkResult result = vkCreateGraphicsPipelines(device, d.cache, 1, &createInfo, nullptr, &pipeline);
    if (result != VK_SUCCESS) {
        pipeline = VK_NULL_HANDLE;
    }
    return result;
}

VkResult createPipelineLayout(VkDevice device, const std::vector<VkDescriptorSetLayout>& setLayouts,
                              VkPipelineLayout& layout,
                              const std::vector<VkPushConstantRange>& pushConstants) {
    VkPipelineLayoutCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    // A layout's place in the vector is its set number in the shaders: the element at index 1
    // serves `set = 1`. Empty vectors give counts of 0, for which Vulkan ignores the pointers.
    createInfo.setLayoutCount = static_cast<uint32_t>(setLayouts.size());
    createInfo.pSetLayouts = setLayouts.data();
    createInfo.pushConstantRangeCount = static_cast<uint32_t>(pushConstants.size());
    createInfo.pPushConstantRanges = pushConstants.data();
    layout = VK_NULL_HANDLE;
    return vkCreatePipelineLayout(device, &createInfo, nullptr, &layout);
}

VkResult createShaderModuleOf(VkDevice device, const std::vector<uint32_t>& spirv, VkShaderModule& module) {
    // The budget is read at this moment, so a later change of it does not touch modules already
    // made. The rewritten words are kept in a local because `pCode` points at them during the
    // call.
    const std::vector<uint32_t> words =
        withLoopBudget(tarnWithoutForcedUnrolling(spirv), loopIterationBudget());
    VkShaderModuleCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // Vulkan wants the size in bytes, not words: 300 words are 1200 bytes.
    createInfo.codeSize = words.size() * sizeof(uint32_t);
    createInfo.pCode = words.data();
    module = VK_NULL_HANDLE;
    return vkCreateShaderModule(device, &createInfo, nullptr, &module);
}

/*
 * Supplies the scene's fixed placement and light values, fills the uniform block each object is
 * drawn with, and records the indexed draws. A block is filled in two parts, one from an object's
 * placement and one from the camera, time and display switches; together they cover the fields of
 * the table from which the block's GLSL text is generated. A descriptor set is allocated empty and
 * then pointed at the buffers and images. It must be written before a draw that reads it is
 * submitted. Both draw functions share one helper for the geometry and differ in where the
 * pipeline layout, viewport and scissor come from.
 */
#include "Scene.h"

#include <glm/gtc/matrix_transform.hpp>

#include "Camera.h"
#include "Diagnostics.h"
#include "Pipelines.h"
#include "Tarn.h"

// The order matters: the generated GLSL carries no explicit offsets, so the shader places fields
// by declaration order and alignment, which must agree with the C++ offsets here. A new field
// belongs in the struct and in this table at the same position.
const std::array<UniformField, 11> objectUniformFields = {{
    {"vec4", "color", offsetof(ObjectUniforms, color)},
    {"mat4", "model", offsetof(ObjectUniforms, model)},
    {"mat4", "normalMatrix", offsetof(ObjectUniforms, normalMatrix)},
    {"mat4", "viewProjection", offsetof(ObjectUniforms, viewProjection)},
    {"vec4", "cameraPosition", offsetof(ObjectUniforms, cameraPosition)},
    {"vec4", "material", offsetof(ObjectUniforms, material)},
    {"int", "displayNormals", offsetof(ObjectUniforms, displayNormals)},
    {"int", "displayTexCoords", offsetof(ObjectUniforms, displayTexCoords)},
    {"int", "isWater", offsetof(ObjectUniforms, isWater)},
    {"int", "waterDetail", offsetof(ObjectUniforms, waterDetail)},
    {"float", "time", offsetof(ObjectUniforms, time)},
}};

// Emits one member line per table entry, such as "vec4 color;", in an instance named object, so
// shaders read object.color.
std::string objectUniformsGlsl() {
    std::string text = "layout(set = 0, binding = 0) uniform ObjectUniforms {\n";
    for (const UniformField& field : objectUniformFields) {
        text += std::string("    ") + field.type + " " + field.name + ";\n";
    }
    return text + "} object;\n";
}

const std::array<ObjectPlacement, sceneObjectCount> sceneObjectPlacements = {{
    {"assets/objects/cliff-rocky/cliff-face-simplified.obj", {0.0f, -1.0f, 0.0f}, 0.0f, false},
    {"assets/objects/fir-tree/fir.obj", {5.0f, 0.0f, 0.0f}, 0.3f, false},
    {"assets/objects/hazelnutbush/Hazelnut.obj", {-5.0f, 0.0f, 0.0f}, 0.08f, false},
    {"assets/objects/high-rock-cliff/high-rock-cliff.obj", {0.0f, -1.0f, -0.6f}, 0.17f, false},
    {"assets/objects/mapletree/MapleTree.obj", {5.0f, 0.0f, 5.0f}, 0.04f, false},
    {"assets/objects/terrain.obj", {-1.0f, -0.4f, 5.5f}, 15.0f, false},
    {"assets/objects/water-surface/water.obj", {0.0f, -0.5f, 3.0f}, 2.0f, true},
}};

// The zero w marks a direction, which a matrix's translation leaves unchanged. It also adds
// nothing to the length normalised here: (0.5, -1, 0, 0) has length about 1.118 and becomes about
// (0.447, -0.894, 0, 0).
DirectionalLightBlock directionalLightValues() {
    return {glm::vec4(0.85f, 0.85f, 0.85f, 0.0f), glm::normalize(glm::vec4(0.5f, -1.0f, -0.0f, 0.0f))};
}

SecondLightBlock secondLightValues() {
    return {glm::vec4(0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(2.0f, 0.0f, 0.0f, 0.0f)};
}

// Scales first, then translates, so the translation stays in world units. With translation (5, 0,
// 0) and scale 0.3, the vertex (1, 0, 0) lands at x = 5.3; the opposite order would give 1.8.
glm::mat4 objectModelMatrix(const glm::vec3& translation, float scale) {
    return glm::scale(glm::translate(glm::mat4(1.0f), translation), glm::vec3(scale));
}

void writeObjectFields(ObjectUniforms& block, const glm::vec3& translation, float scale, bool isWater) {
    block.model = objectModelMatrix(translation, scale);
    // Reads the model matrix written just above, so it must follow it. The inverse transpose keeps
    // the direction of normals but not their length: at scale 2, (0, 1, 0) becomes (0, 0.5, 0) in
    // xyz.
    block.normalMatrix = glm::transpose(glm::inverse(block.model));
    block.material = glm::vec4(0.1f, 0.9f, isWater ? 0.3f : 0.05f, 10.0f);
    block.isWater = isWater ? 1 : 0;
    block.waterDetail = isWater ? 20 : 1;
}

void writeFrameFields(ObjectUniforms& block, const Camera& camera, float time, bool normals, bool texcoords) {
    block.time = time;
    block.displayNormals = normals ? 1 : 0;
    block.displayTexCoords = texcoords ? 1 : 0;
    // The reserved words are absent from the field table; zeroing them keeps indeterminate values
    // out of the block.
    block.reserved[0] = 0;
    block.reserved[1] = 0;
    block.viewProjection = camera.getViewProjectionMatrix();
    // The w of 1 makes this a point rather than a direction.
    block.cameraPosition = glm::vec4(camera.getPosition(), 1.0f);
    block.color = glm::vec4(1.0f, 1.0f, 0.0f, 1.0f);
}

// The set belongs to the pool, which must have room for it, and its descriptors are undefined
// until written.
VkDescriptorSet allocateDescriptorSet(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout) {
    VkDescriptorSetAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocateInfo.descriptorPool = pool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    const VkResult result = vkAllocateDescriptorSets(device, &allocateInfo, &set);
    CHECK_VULKAN_RESULT(result);
    if (result != VK_SUCCESS) {
        FATAL_ERROR("Allocating a new descriptor set from the given pool and of the given layout failed.");
    }
    return set;
}

// The buffers, views and samplers must outlive the set's use, and the set must not be in use by
// pending command buffers while it is rewritten, unless its layout allows that.
void writeObjectDescriptors(VkDevice device, VkDescriptorSet set, VkBuffer uniformBuffer,
                            VkBuffer directionalLightBuffer, VkBuffer secondLightBuffer,
                            VkImageView terrainView, VkSampler terrainSampler, VkImageView waterNormalView,
                            VkSampler waterNormalSampler) {
    const VkDescriptorBufferInfo objectBlock{uniformBuffer, 0, VK_WHOLE_SIZE};
    const VkDescriptorBufferInfo lights[2] = {{directionalLightBuffer, 0, VK_WHOLE_SIZE},
                                              {secondLightBuffer, 0, VK_WHOLE_SIZE}};
    const VkDescriptorImageInfo images[2] = {
        {terrainSampler, terrainView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {waterNormalSampler, waterNormalView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    VkWriteDescriptorSet writes[3]{};
    for (VkWriteDescriptorSet& write : writes) {
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
    }
    writes[0].dstBinding = 0;
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[0].pBufferInfo = &objectBlock;
    // A write with more descriptors than its binding holds runs on into the next binding. With one
    // descriptor per binding, the two lights fill bindings 1 and 2, and the two images below fill
    // 3 and 4. This requires neighbouring bindings to share descriptor type and stage flags.
    writes[1].dstBinding = 1;
    writes[1].descriptorCount = 2;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[1].pBufferInfo = lights;
    writes[2].dstBinding = 3;
    writes[2].descriptorCount = 2;
    writes[2].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[2].pImageInfo = images;
    for (const VkWriteDescriptorSet& write : writes) {
        vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
    }
}

namespace {

// Expects the pipeline and descriptor set to be bound already. Buffer slots 0, 1 and 2 must match
// the pipeline's vertex input bindings, and the indices must be 32-bit.
void drawBoundGeometry(const GeometryBuffers& geometry, uint32_t instanceCount,
                       VkCommandBuffer commandBuffer) {
    const VkBuffer vertexBuffers[3] = {geometry.positionsBuffer, geometry.normalsBuffer,
                                       geometry.textureCoordinatesBuffer};
    const VkDeviceSize offsets[3] = {0, 0, 0};
    vkCmdBindVertexBuffers(commandBuffer, 0, 3, vertexBuffers, offsets);
    vkCmdBindIndexBuffer(commandBuffer, geometry.indicesBuffer, 0, VK_INDEX_TYPE_UINT32);
    vkCmdDrawIndexed(commandBuffer, geometry.numberOfIndices, instanceCount, 0, 0, 0);
}

} // namespace

void drawGeometry(VkPipeline pipeline, const GeometryBuffers& geometry, VkDescriptorSet set,
                  uint32_t instanceCount, VkCommandBuffer commandBuffer) {
    // The lookup throws for an unregistered pipeline, before anything is recorded.
    const VkPipelineLayout layout = tarnGetLayoutForPipeline(pipeline);
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    tarnCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    drawBoundGeometry(geometry, instanceCount, commandBuffer);
}

// Takes the layout from the caller, so the pipeline need not be in the registry; the layout must
// be compatible with the one the pipeline was created with.
void drawGeometryWith(VkPipeline pipeline, VkPipelineLayout layout, const VkViewport& viewport,
                      const VkRect2D& scissor, const GeometryBuffers& geometry, VkDescriptorSet set,
                      uint32_t instanceCount, VkCommandBuffer commandBuffer) {
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    tarnCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    // Set after the bind, for a pipeline whose viewport and scissor are dynamic. Both values stay
    // in the command buffer's state for later draws until replaced.
    vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
    vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
    drawBoundGeometry(geometry, instanceCount, commandBuffer);
}

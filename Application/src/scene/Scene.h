#pragma once
// The seven scene objects: placements, per-object uniform blocks, lights, descriptor sets and draws.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <glm/glm.hpp>
#include <vulkan/vulkan.h>

#include "Geometry.h"

class Camera;

// A field of a uniform block as shaders declare it: its GLSL type and name, and its offset in the block.
struct UniformField {
    const char* type;
    const char* name;
    size_t offset;
};
// The fields of ObjectUniforms that shaders read, in the block's order (the rest is padding).
extern const std::array<UniformField, 11> objectUniformFields;
// The block of ObjectUniforms as shaders declare it, at set 0, binding 0, named `object`: written from
// objectUniformFields (the shipped shaders include the same text from objectUniforms.glsl).
std::string objectUniformsGlsl();
struct ObjectUniforms {
    glm::vec4 color;
    glm::mat4 model;
    glm::mat4 normalMatrix;
    glm::mat4 viewProjection;
    glm::vec4 cameraPosition;
    glm::vec4 material; // ambient, diffuse, specular strength, shininess
    int32_t displayNormals;
    int32_t displayTexCoords;
    int32_t isWater;
    int32_t waterDetail;
    float time;
    uint32_t reserved[2]; // written as zero every frame
    uint32_t padding;
};
static_assert(sizeof(ObjectUniforms) == 272);
static_assert(offsetof(ObjectUniforms, model) == 16);
static_assert(offsetof(ObjectUniforms, normalMatrix) == 80);
static_assert(offsetof(ObjectUniforms, viewProjection) == 144);
static_assert(offsetof(ObjectUniforms, cameraPosition) == 208);
static_assert(offsetof(ObjectUniforms, material) == 224);
static_assert(offsetof(ObjectUniforms, displayNormals) == 240);
static_assert(offsetof(ObjectUniforms, displayTexCoords) == 244);
static_assert(offsetof(ObjectUniforms, isWater) == 248);
static_assert(offsetof(ObjectUniforms, waterDetail) == 252);
static_assert(offsetof(ObjectUniforms, time) == 256);
static_assert(offsetof(ObjectUniforms, reserved) == 260);

struct DirectionalLightBlock {
    glm::vec4 lightColor;
    glm::vec4 lightDirection;
};
static_assert(sizeof(DirectionalLightBlock) == 32);

struct SecondLightBlock {
    glm::vec4 lightColor;
    glm::vec4 lightPosition;
    glm::vec4 attenuation;
};
static_assert(sizeof(SecondLightBlock) == 48);

struct ObjectPlacement {
    const char* objPath;
    glm::vec3 translation;
    float scale;
    bool isWater;
};

constexpr size_t sceneObjectCount = 7;
extern const std::array<ObjectPlacement, sceneObjectCount> sceneObjectPlacements;

DirectionalLightBlock directionalLightValues();
SecondLightBlock secondLightValues();

// translate(t) * scale(s).
glm::mat4 objectModelMatrix(const glm::vec3& translation, float scale);

// Writes the per-object fields into the shared block (model, normal matrix, material, water flags).
void writeObjectFields(ObjectUniforms& block, const glm::vec3& translation, float scale, bool isWater);
// Writes the fields shared by every object this frame (time, flags, camera, colour).
void writeFrameFields(ObjectUniforms& block, const Camera& camera, float time, bool normals, bool texcoords);

struct SceneObject {
    GeometryBuffers geometry;
    VkBuffer uniformBuffer = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
};

// Stops the program (fatalError) when the pool cannot supply the set.
VkDescriptorSet allocateDescriptorSet(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout);
void writeObjectDescriptors(VkDevice device, VkDescriptorSet set, VkBuffer uniformBuffer,
                            VkBuffer directionalLightBuffer, VkBuffer secondLightBuffer,
                            VkImageView terrainView, VkSampler terrainSampler, VkImageView waterNormalView,
                            VkSampler waterNormalSampler);
void drawGeometry(VkPipeline pipeline, const GeometryBuffers& geometry, VkDescriptorSet set,
                  uint32_t instanceCount, VkCommandBuffer commandBuffer);
// The same with the layout given and the viewport and scissor set after the bind: for a build not in use
// yet, or a part of the view drawn into an image of its own.
void drawGeometryWith(VkPipeline pipeline, VkPipelineLayout layout, const VkViewport& viewport,
                      const VkRect2D& scissor, const GeometryBuffers& geometry, VkDescriptorSet set,
                      uint32_t instanceCount, VkCommandBuffer commandBuffer);

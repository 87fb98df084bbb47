#pragma once
// 100,000 particles in one storage buffer, seeded on the CPU once and moved by a compute shader every frame.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>
#include <vulkan/vulkan.h>

// ParticleRecord as the program's own shaders declare it.
extern const char* const particleRecordGlsl;
struct ParticleRecord {
    glm::vec4 position;
    glm::vec4 velocity;
    glm::vec4 state;
};
static_assert(sizeof(ParticleRecord) == 48);

constexpr uint32_t particleCount = 100000;
// Workgroups along x that cover every particle when each workgroup has `localSizeX` invocations along x
// (particle.comp moves the particle of its global x index).
constexpr uint32_t particleWorkgroupCount(uint32_t localSizeX) {
    return (particleCount + localSizeX - 1) / localSizeX;
}

// fract(sin(n * 12.9898) * 43758.547) in single precision; in [0, 1).
float pseudoRandom01(int32_t n);

std::vector<ParticleRecord> makeInitialParticles();

// Dispatch plus the barrier that makes the new positions visible to the particle draw.
void recordParticleSimulation(VkCommandBuffer commandBuffer, VkPipeline computePipeline,
                              VkPipelineLayout layout, VkDescriptorSet set, uint32_t workgroupCount);
// Draws the first `count` particles as points (all of them unless told), in the order of `indexBuffer`
// where one is given.
void recordParticleDraw(VkCommandBuffer commandBuffer, VkPipeline pipeline, VkPipelineLayout layout,
                        VkDescriptorSet set, VkBuffer indexBuffer, uint32_t count = particleCount);
void writeParticleDescriptors(VkDevice device, VkDescriptorSet set, VkBuffer uniformBuffer,
                              VkBuffer particleBuffer);

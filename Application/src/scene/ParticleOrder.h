#pragma once
// The particles drawn in the order of the screen cells they land in, on a device that rasterises on the CPU.
// Such a device bins the points tile by tile and reads each point's set-up data once per tile; in the
// simulation's order the points of one tile lie scattered through tens of megabytes and nearly every read
// misses the cache. A stable counting sort on the device writes an index buffer each frame: the particles
// keep their indices (gl_VertexIndex is still the particle's own), and the points on one pixel keep their
// order, so the blended picture is the same.

#include <cstdint>

#include <vulkan/vulkan.h>

// Cells of 64 pixels, doubled while the viewport would need more than this many: the count pass clears
// cells x blocks counters per frame.
constexpr uint32_t maxParticleCells = 1024;
// Particles counted and placed by one invocation, in index order; the stability of the sort rests on it.
constexpr uint32_t particleOrderBlockSize = 1024;

struct ParticleCellGrid {
    uint32_t cellShift = 6; // a cell is 1 << cellShift pixels square
    uint32_t cellsX = 1;
    uint32_t cellCount = 1;
};
ParticleCellGrid particleCellGrid(VkExtent2D viewport);

struct ParticleOrder {
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline countPipeline = VK_NULL_HANDLE;
    VkPipeline offsetPipeline = VK_NULL_HANDLE;
    VkPipeline placePipeline = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    VkBuffer scratchBuffer = VK_NULL_HANDLE; // per cell and block counters, then each particle's cell
    VkBuffer indexBuffer = VK_NULL_HANDLE;   // the particle indices in draw order
    uint32_t particleCount = 0;
};

// Builds the passes over `records` records of `particleBuffer`, projected with the model and
// view-projection matrices of the object block in `uniformBuffer`. Throws std::runtime_error on failure,
// releasing what it made.
ParticleOrder createParticleOrder(VkDevice device, VkBuffer uniformBuffer, VkBuffer particleBuffer,
                                  uint32_t records);
void destroyParticleOrder(VkDevice device, ParticleOrder& order);

// Records the three passes for a draw into `viewport`, after the particles' last write, and the barrier
// that hands the index buffer to the draw.
void recordParticleOrder(VkCommandBuffer commandBuffer, const ParticleOrder& order, VkExtent2D viewport);

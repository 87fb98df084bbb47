/*
 * Sorts particle indices by the screen cell each particle falls in, with a counting sort on the
 * GPU, and leaves the result in an index buffer for the draw. The count pass stores each
 * particle's cell and tallies cells per block of particles; the offset pass turns the tallies into
 * first slots; the place pass writes each index to its slot and advances it. The passes share one
 * scratch buffer, so they must run in that order with barriers between them. Createparticle-time
 * sizes allow for the largest grid, while the grid itself is chosen anew at each recording from
 * the viewport.
 */
#include "ParticleOrder.h"

#include "Particles.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "PipelineBuilder.h"
#include "Pipelines.h"
#include "Scene.h"
#include "Shaders.h"
#include "Tarn.h"

namespace {

// One source for the three passes, told apart by a specialisation constant. Each block of particles counts
// into its own row of counters; one running sum over them taken cell by cell, block by block within a cell,
// gives every (cell, block) its first slot: in cell order, and within a cell in particle order.
const std::string orderSource = std::string(R"(#version 450
layout(local_size_x_id = 1) in;
layout(constant_id = 0) const uint orderPass = 0u;

)") + particleRecordGlsl + objectUniformsGlsl() +
                                R"(
layout(set = 0, binding = 1) readonly buffer Particles { ParticleRecord particles[]; };
layout(set = 0, binding = 2) buffer Scratch { uint scratch[]; };
layout(set = 0, binding = 3) writeonly buffer Order { uint order[]; };

layout(push_constant) uniform Grid {
    vec2 viewport;
    uint cellShift;
    uint cellsX;
    uint cellCount;
    uint particleCount;
    uint blockSize;
    uint blockCount;
    uint keysOffset;
} grid;

const uint scanInvocations = 256u;
shared uint chunkTotals[scanInvocations];

// The cell of the pixel the point lands on. Points behind the camera, off screen or at a position that is
// not a number go to cell 0: they are not drawn, so where they sit in the order does not matter.
uint cellOf(vec4 position) {
    vec4 clip = object.viewProjection * (object.model * vec4(position.xyz, 1.0));
    if (!(clip.w > 0.0)) {
        return 0u;
    }
    vec2 window = (clip.xy / clip.w * 0.5 + 0.5) * grid.viewport;
    if (!(window.x >= 0.0 && window.y >= 0.0 && window.x < grid.viewport.x && window.y < grid.viewport.y)) {
        return 0u;
    }
    uvec2 cell = uvec2(window) >> grid.cellShift;
    return min(cell.y * grid.cellsX + cell.x, grid.cellCount - 1u);
}

void countCells(uint block) {
    uint counters = block * grid.cellCount;
    for (uint cell = 0u; cell < grid.cellCount; ++cell) {
        scratch[counters + cell] = 0u;
    }
    uint end = min((block + 1u) * grid.blockSize, grid.particleCount);
    for (uint i = block * grid.blockSize; i < end; ++i) {
        uint cell = cellOf(particles[i].position);
        scratch[grid.keysOffset + i] = cell;
        scratch[counters + cell] += 1u;
    }
}

// The counter of the (cell, block) pair at `rank` in cell order.
uint counterOf(uint rank) {
    return (rank % grid.blockCount) * grid.cellCount + rank / grid.blockCount;
}

// One workgroup turns the counters into first slots: each invocation sums a run of them, the run totals
// are summed in order, then each invocation writes its run's running sums.
void firstSlots(uint invocation) {
    uint total = grid.cellCount * grid.blockCount;
    uint run = (total + scanInvocations - 1u) / scanInvocations;
    uint begin = min(invocation * run, total);
    uint end = min(begin + run, total);
    uint sum = 0u;
    for (uint i = begin; i < end; ++i) {
        sum += scratch[counterOf(i)];
    }
    chunkTotals[invocation] = sum;
    memoryBarrierShared();
    barrier();
    if (invocation == 0u) {
        uint running = 0u;
        for (uint i = 0u; i < scanInvocations; ++i) {
            uint count = chunkTotals[i];
            chunkTotals[i] = running;
            running += count;
        }
    }
    memoryBarrierShared();
    barrier();
    uint running = chunkTotals[invocation];
    for (uint i = begin; i < end; ++i) {
        uint counter = counterOf(i);
        uint count = scratch[counter];
        scratch[counter] = running;
        running += count;
    }
}

void placeParticles(uint block) {
    uint end = min((block + 1u) * grid.blockSize, grid.particleCount);
    for (uint i = block * grid.blockSize; i < end; ++i) {
        uint slot = block * grid.cellCount + scratch[grid.keysOffset + i];
        order[scratch[slot]] = i;
        scratch[slot] += 1u;
    }
}

void main() {
    if (orderPass == 1u) {
        firstSlots(gl_LocalInvocationID.x);
    } else if (gl_GlobalInvocationID.x < grid.blockCount) {
        if (orderPass == 0u) {
            countCells(gl_GlobalInvocationID.x);
        } else {
            placeParticles(gl_GlobalInvocationID.x);
        }
    }
}
)";

// Copied byte for byte into the shader's push constant block, so the order and types of the fields
// must match `Grid` there: the vec2 takes bytes 0 to 7 and the seven uints follow without gaps, 36
// bytes in all.
struct GridConstants {
    float viewport[2];
    // A cell's side is 1 << cellShift pixels, so the shader finds a cell by shifting: with a shift
    // of 4, pixel 100 lies in column 6.
    uint32_t cellShift;
    uint32_t cellsX;
    // Also the length of one block's row of counters in the scratch buffer, so cell c of block b
    // is counted at b * cellCount + c.
    uint32_t cellCount;
    uint32_t particleCount;
    uint32_t blockSize;
    uint32_t blockCount;
    // Counted in uints, not bytes: where the cells remembered per particle begin, behind the
    // counters.
    uint32_t keysOffset;
};

// Must equal the constant of the same name in the shader, which sizes chunkTotals. With fewer
// invocations some totals would be summed without having been written; with more, the array would
// be overrun.
constexpr uint32_t scanInvocations = 256;
// Few invocations per workgroup: each walks a whole block, and the device's threads share the workgroups.
constexpr uint32_t blockInvocations = 8;

// Rounds up so that a partly filled last block is counted: with blocks of 1000, 2500 particles
// give 3499 / 1000 = 3. The shader cuts that block's range off at particleCount.
uint32_t blockCount(uint32_t particleCount) {
    return (particleCount + particleOrderBlockSize - 1) / particleOrderBlockSize;
}

// Reserves counters for the largest grid rather than the current one, so a change of viewport
// moves neither the keys nor the buffer's size.
uint32_t keysOffset(uint32_t particleCount) {
    return maxParticleCells * blockCount(particleCount);
}

VkPipeline createPass(VkDevice device, VkShaderModule module, VkPipelineLayout layout, uint32_t pass,
                      uint32_t localSize) {
    // Constant 0 selects the branch in the shader's main and constant 1 sets local_size_x, so one
    // module yields all three passes. The entries give each constant's id, offset and size within
    // `values`.
    const uint32_t values[2] = {pass, localSize};
    const VkSpecializationMapEntry entries[2] = {{0, 0, sizeof(uint32_t)},
                                                 {1, sizeof(uint32_t), sizeof(uint32_t)}};
    const VkSpecializationInfo specialization{2, entries, sizeof values, values};
    VkComputePipelineCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    createInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    createInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    createInfo.stage.module = module;
    createInfo.stage.pName = "main";
    createInfo.stage.pSpecializationInfo = &specialization;
    createInfo.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    REQUIRE_VULKAN_SUCCESS(
        vkCreateComputePipelines(device, tarnPipelineCache(), 1, &createInfo, nullptr, &pipeline),
        "create the particle order's pipeline");
    return pipeline;
}

// The binding numbers are shared with the shader and with the writes in createBuffersAndSet: 0 the
// object uniforms, 1 the particles, 2 the scratch buffer, 3 the order. One layout serves all three
// passes, so they can share a single set and one push of constants.
void createLayouts(VkDevice device, ParticleOrder& order) {
    order.setLayout = createDescriptorSetLayout(
        device, {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
                 {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
                 {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
                 {3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}});
    const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(GridConstants)};
    REQUIRE_VULKAN_SUCCESS(createPipelineLayout(device, {order.setLayout}, order.pipelineLayout, {range}),
                           "create the particle order's pipeline layout");
}

void createPipelines(VkDevice device, ParticleOrder& order) {
    const std::vector<uint32_t> words =
        compileGlslToSpirv(orderSource, "particle order", VK_SHADER_STAGE_COMPUTE_BIT);
    const VkShaderModule module = createShaderModuleFromSpirv(device, words, "particle order");
    // The module is needed only while pipelines are being created, so it is destroyed on both ways
    // out. Each pipeline goes into `order` as soon as it exists, which lets createParticleOrder's
    // handler destroy those made before a failure.
    try {
        order.countPipeline = createPass(device, module, order.pipelineLayout, 0, blockInvocations);
        // The offset pass runs as a single workgroup of 256, because its run totals live in shared
        // memory, which other workgroups cannot see.
        order.offsetPipeline = createPass(device, module, order.pipelineLayout, 1, scanInvocations);
        order.placePipeline = createPass(device, module, order.pipelineLayout, 2, blockInvocations);
    } catch (...) {
        vkDestroyShaderModule(device, module, nullptr);
        throw;
    }
    vkDestroyShaderModule(device, module, nullptr);
}

void createBuffersAndSet(VkDevice device, VkBuffer uniformBuffer, VkBuffer particleBuffer,
                         ParticleOrder& order) {
    // Room for the counters of every block, then one uint per particle for its cell. The place
    // pass reads that cell back instead of projecting the particle again, so both passes agree on
    // it.
    const VkDeviceSize scratchBytes =
        sizeof(uint32_t) * (VkDeviceSize{keysOffset(order.particleCount)} + order.particleCount);
    order.scratchBuffer =
        tarnCreateHostCoherentBufferWithBackingMemory(scratchBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    // Written by the place pass as a storage buffer and read by the draw as an index buffer, hence
    // both usages.
    order.indexBuffer = tarnCreateHostCoherentBufferWithBackingMemory(
        sizeof(uint32_t) * VkDeviceSize{order.particleCount},
        VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    // Every index names a particle before the first sort writes the order.
    std::vector<uint32_t> identity(order.particleCount);
    for (uint32_t i = 0; i < order.particleCount; ++i) {
        identity[i] = i;
    }
    tarnCopyDataIntoHostCoherentBuffer(order.indexBuffer, identity.data(),
                                       sizeof(uint32_t) * identity.size());

    // Sized for exactly the one set allocated below: one uniform buffer and three storage buffers.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3}};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    REQUIRE_VULKAN_SUCCESS(vkCreateDescriptorPool(device, &poolInfo, nullptr, &order.descriptorPool),
                           "create the particle order's descriptor pool");
    order.descriptorSet = allocateDescriptorSet(device, order.descriptorPool, order.setLayout);

    // Listed by binding number, since the loop uses its counter both as the binding and as the
    // index into this array.
    const VkDescriptorBufferInfo infos[4] = {{uniformBuffer, 0, VK_WHOLE_SIZE},
                                             {particleBuffer, 0, VK_WHOLE_SIZE},
                                             {order.scratchBuffer, 0, VK_WHOLE_SIZE},
                                             {order.indexBuffer, 0, VK_WHOLE_SIZE}};
    VkWriteDescriptorSet writes[4]{};
    for (uint32_t binding = 0; binding < 4; ++binding) {
        writes[binding].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[binding].dstSet = order.descriptorSet;
        writes[binding].dstBinding = binding;
        writes[binding].descriptorCount = 1;
        writes[binding].descriptorType =
            binding == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[binding].pBufferInfo = &infos[binding];
    }
    vkUpdateDescriptorSets(device, 4, writes, 0, nullptr);
}

// Makes earlier compute shader writes available to the given stage and access. It is a global
// memory barrier, so it covers the scratch and index buffers without naming them.
void computeBarrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags destinationStage,
                    VkAccessFlags destinationAccess) {
    const VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT,
                                  destinationAccess};
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, destinationStage, 0, 1,
                         &barrier, 0, nullptr, 0, nullptr);
}

} // namespace

// Doubles the cell's side until the grid fits into maxParticleCells. For 1920x1080 a shift of 4
// gives 120 x 68 = 8160 cells, the last row being only partly on screen; a shift of 5 gives 60 x
// 34 = 2040. Rounding up keeps the pixels at the right and bottom edges inside the grid.
ParticleCellGrid particleCellGrid(VkExtent2D viewport) {
    ParticleCellGrid grid;
    for (;; ++grid.cellShift) {
        const uint32_t size = 1u << grid.cellShift;
        grid.cellsX = (viewport.width + size - 1) / size;
        const uint32_t cellsY = (viewport.height + size - 1) / size;
        // A 0-pixel side still has one cell.
        grid.cellsX = grid.cellsX == 0 ? 1 : grid.cellsX;
        grid.cellCount = grid.cellsX * (cellsY == 0 ? 1 : cellsY);
        if (grid.cellCount <= maxParticleCells) {
            return grid;
        }
    }
}

// The uniform and particle buffers are only referenced by the descriptor set, not owned: they must
// outlive the order, and destroyParticleOrder leaves them alone. `records` fixes the buffer sizes,
// so a different particle count needs a new order.
ParticleOrder createParticleOrder(VkDevice device, VkBuffer uniformBuffer, VkBuffer particleBuffer,
                                  uint32_t records) {
    ParticleOrder order;
    order.particleCount = records;
    try {
        createLayouts(device, order);
        createPipelines(device, order);
        createBuffersAndSet(device, uniformBuffer, particleBuffer, order);
    } catch (...) {
        destroyParticleOrder(device, order);
        throw;
    }
    return order;
}

// No command buffer using the order may still be running. Vulkan's destroy calls ignore null
// handles, whereas the two buffers are tested first. The descriptor set needs no call of its own,
// as it goes with its pool.
void destroyParticleOrder(VkDevice device, ParticleOrder& order) {
    for (VkPipeline pipeline : {order.countPipeline, order.offsetPipeline, order.placePipeline}) {
        vkDestroyPipeline(device, pipeline, nullptr);
    }
    vkDestroyPipelineLayout(device, order.pipelineLayout, nullptr);
    vkDestroyDescriptorSetLayout(device, order.setLayout, nullptr);
    vkDestroyDescriptorPool(device, order.descriptorPool, nullptr);
    if (order.scratchBuffer != VK_NULL_HANDLE) {
        tarnDestroyHostCoherentBufferAndItsBackingMemory(order.scratchBuffer);
    }
    if (order.indexBuffer != VK_NULL_HANDLE) {
        tarnDestroyHostCoherentBufferAndItsBackingMemory(order.indexBuffer);
    }
    // Forgets the destroyed handles, so that a later call does not destroy them a second time.
    order = {};
}

// Must be recorded outside a render pass, where Vulkan allows dispatches, and before the draw that
// reads the index buffer. The viewport should be the one drawn with, since the cells are computed
// from pixel positions in it.
void recordParticleOrder(VkCommandBuffer commandBuffer, const ParticleOrder& order, VkExtent2D viewport) {
    const ParticleCellGrid cells = particleCellGrid(viewport);
    const GridConstants constants{{static_cast<float>(viewport.width), static_cast<float>(viewport.height)},
                                  cells.cellShift,
                                  cells.cellsX,
                                  cells.cellCount,
                                  order.particleCount,
                                  particleOrderBlockSize,
                                  blockCount(order.particleCount),
                                  keysOffset(order.particleCount)};
    // One invocation handles one block, rounded up to whole workgroups: 20 blocks need 27 / 8 = 3
    // groups, or 24 invocations, and the four beyond blockCount do nothing in the shader.
    const uint32_t blockGroups = (constants.blockCount + blockInvocations - 1) / blockInvocations;
    // Compute writes recorded earlier must be finished and visible before the count pass reads its
    // inputs.
    computeBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, order.pipelineLayout, 0, 1,
                            &order.descriptorSet, 0, nullptr);
    // Set and constants are bound once: the three pipelines share this layout, so switching
    // between them keeps both.
    vkCmdPushConstants(commandBuffer, order.pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof constants,
                       &constants);
    // Take two cells and two blocks, block 0 counting 2 and 1, block 1 counting 1 and 3. The
    // scratch buffer then holds 2, 1, 1, 3. Summed cell by cell and block by block within a cell,
    // the first slots are 0, 2, 3, 4, stored back as 0, 3, 2, 4. Block 1 thus puts its cell 0
    // particle in slot 2, right behind block 0's two, and no two blocks write the same slot.
    const std::pair<VkPipeline, uint32_t> passes[3] = {
        {order.countPipeline, blockGroups}, {order.offsetPipeline, 1}, {order.placePipeline, blockGroups}};
    for (const auto& [pipeline, groups] : passes) {
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdDispatch(commandBuffer, groups, 1, 1);
        // The next pass both reads and overwrites the scratch buffer, so it waits for reads and
        // writes alike. The place pass has no successor here; its output goes to the draw, which
        // the last barrier covers.
        if (pipeline != order.placePipeline) {
            computeBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                           VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        }
    }
    // Index fetching belongs to the vertex input stage, so the draw cannot read the order before
    // the place pass has written it.
    computeBarrier(commandBuffer, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_INDEX_READ_BIT);
}

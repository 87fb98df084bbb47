/*
 * Seeds the particles on the CPU and records their GPU work. The records from makeInitialParticles
 * are the start state of one storage buffer, which the simulation dispatch moves on and the point
 * draw then reads. Both passes take the set that writeParticleDescriptors fills, and within a
 * frame recordParticleSimulation comes before recordParticleDraw.
 */
#include "Particles.h"

#include "FileInput.h"

#include <cmath>

const char* const particleRecordGlsl = R"(struct ParticleRecord {
    vec4 position;
    vec4 velocity;
    vec4 state;
};
)";

float pseudoRandom01(int32_t n) {
    const float x = std::sin(static_cast<float>(n) * 12.9898f) * 43758.547f;
    return x - std::floor(x);
}

std::vector<ParticleRecord> makeInitialParticles() {
    std::vector<ParticleRecord> particles;
    resizeOnHugePages(particles, particleCount); // written once, front to back
    for (uint32_t i = 0; i < particleCount; ++i) {
        // The start is a sheet of 100 columns by 1000 rows: i = 12345 gives column 45 and row 123,
        // so x = 45 / 99 - 0.5 = -0.045 and z = 123 / 999 * 0.2 - 0.1 = -0.075.
        const float column = static_cast<float>(i % 100);
        const float row = static_cast<float>(i / 100);
        const float first = pseudoRandom01(static_cast<int32_t>(i));
        // The next particle gets this same number as its `first`.
        const float second = pseudoRandom01(static_cast<int32_t>(i + 1));
        particles[i].position = glm::vec4(column / 99.0f - 0.5f, 5.0f, row / 999.0f * 0.2f - 0.1f, 1.0f);
        // With both numbers in [0, 1), y starts between 0 and 0.02 and z between 0.015 and 0.025.
        particles[i].velocity =
            glm::vec4(0.0f, (first - 0.5f) * 0.02f + 0.01f, (second - 0.5f) * 0.01f + 0.02f, 0.0f);
        particles[i].state = glm::vec4(-0.5f, 0.0f, 0.0f, 0.0f);
    }
    return particles;
}

void recordParticleSimulation(VkCommandBuffer commandBuffer, VkPipeline computePipeline,
                              VkPipelineLayout layout, VkDescriptorSet set, uint32_t workgroupCount) {
    vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, computePipeline);
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
    vkCmdDispatch(commandBuffer, workgroupCount, 1, 1);
    // Without this a draw could read records the dispatch is still writing.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT,
                            VK_ACCESS_SHADER_READ_BIT};
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 1,
                         &barrier, 0, nullptr, 0, nullptr);
}

void recordParticleDraw(VkCommandBuffer commandBuffer, VkPipeline pipeline, VkPipelineLayout layout,
                        VkDescriptorSet set, VkBuffer indexBuffer, uint32_t count) {
    vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    if (indexBuffer == VK_NULL_HANDLE) {
        vkCmdDraw(commandBuffer, count, 1, 0, 0);
        return;
    }
    vkCmdBindIndexBuffer(commandBuffer, indexBuffer, 0, VK_INDEX_TYPE_UINT32);
    // A vertex offset of 0 leaves gl_VertexIndex equal to the value read from the index buffer.
    vkCmdDrawIndexed(commandBuffer, count, 1, 0, 0, 0);
}

void writeParticleDescriptors(VkDevice device, VkDescriptorSet set, VkBuffer uniformBuffer,
                              VkBuffer particleBuffer) {
    const VkDescriptorBufferInfo uniformInfo{uniformBuffer, 0, VK_WHOLE_SIZE};
    const VkDescriptorBufferInfo particleInfo{particleBuffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet writes[2]{};
    writes[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[0].dstSet = set;
    writes[0].dstBinding = 0;
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[0].pBufferInfo = &uniformInfo;
    // The copy carries over the set and the count; binding, type and buffer are replaced below.
    writes[1] = writes[0];
    writes[1].dstBinding = 5;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[1].pBufferInfo = &particleInfo;
    vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);
}

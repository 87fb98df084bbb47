#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ParticleOrder.h"
#include "Particles.h"
#include "Scene.h"
#include "Tarn.h"
#include "TestSupport.h"

namespace {

TEST(ParticleCellGrid, CellsOf64PixelsDoubleUntilTheCountersFit) {
    const struct {
        VkExtent2D viewport;
        uint32_t cellShift;
        uint32_t cellsX;
        uint32_t cellCount;
    } cases[] = {
        {{1920, 1080}, 6, 30, 30 * 17},
        {{64, 64}, 6, 1, 1},
        {{65, 64}, 6, 2, 2},
        {{1, 1}, 6, 1, 1},
        {{2048, 2048}, 6, 32, 1024}, // exactly the limit
        {{2049, 2048}, 7, 17, 17 * 16},
        {{7680, 4320}, 8, 30, 30 * 17},
        {{16384, 16384}, 9, 32, 1024},
        {{16384, 1}, 6, 256, 256},
    };
    for (const auto& c : cases) {
        const ParticleCellGrid grid = particleCellGrid(c.viewport);
        EXPECT_EQ(grid.cellShift, c.cellShift) << c.viewport.width << "x" << c.viewport.height;
        EXPECT_EQ(grid.cellsX, c.cellsX) << c.viewport.width << "x" << c.viewport.height;
        EXPECT_EQ(grid.cellCount, c.cellCount) << c.viewport.width << "x" << c.viewport.height;
        EXPECT_LE(grid.cellCount, maxParticleCells);
    }
}

class ParticleOrderPasses : public VulkanTest {};

constexpr VkExtent2D viewport = {300, 140}; // 5 x 3 cells of 64 pixels, the last row and column cut short
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A camera whose clip w is the particle's z: points with z <= 0 are behind it.
glm::mat4 perspectiveAlongZ() {
    glm::mat4 m(0.0f);
    m[0][0] = 1.0f;
    m[1][1] = 1.0f;
    m[2][3] = 1.0f; // clip.w = z
    return m;
}

// Particle at the centre of pixel (x, y), `depth` in front of the camera.
glm::vec4 atPixel(int x, int y, float depth) {
    const float ndcX = (static_cast<float>(x) + 0.5f) / viewport.width * 2.0f - 1.0f;
    const float ndcY = (static_cast<float>(y) + 0.5f) / viewport.height * 2.0f - 1.0f;
    return {ndcX * depth, ndcY * depth, depth, 1.0f};
}

// The cell each particle should land in: its pixel's, 0 when it is off screen or behind the camera.
struct Placed {
    glm::vec4 position;
    uint32_t cell;
};

std::vector<Placed> fixtureParticles(uint32_t count) {
    std::mt19937 random(7);
    std::vector<Placed> particles;
    // Many particles on a few pixels, so that each cell holds particles of every block and order matters.
    const int hotPixels[][2] = {{10, 10}, {70, 10}, {299, 139}, {150, 100}, {64, 64}, {63, 63}};
    for (uint32_t i = 0; i < count; ++i) {
        const float depth = 0.5f + static_cast<float>(random() % 100) * 0.05f;
        switch (random() % 10) {
        case 0:
            particles.push_back({{0.0f, 0.0f, -depth, 1.0f}, 0}); // behind the camera
            break;
        case 1:
            particles.push_back({{3.0f * depth, 0.0f, depth, 1.0f}, 0}); // right of the screen
            break;
        case 2:
            particles.push_back({{nan, 0.0f, depth, 1.0f}, 0});
            break;
        case 3:
        case 4:
        case 5: {
            const auto& pixel = hotPixels[random() % 6];
            particles.push_back({atPixel(pixel[0], pixel[1], depth),
                                 static_cast<uint32_t>(pixel[1] / 64 * 5 + pixel[0] / 64)});
            break;
        }
        default: {
            const int x = static_cast<int>(random() % viewport.width);
            const int y = static_cast<int>(random() % viewport.height);
            particles.push_back({atPixel(x, y, depth), static_cast<uint32_t>(y / 64 * 5 + x / 64)});
        }
        }
    }
    return particles;
}

// Three blocks, the last one partial, drawn in order of cell and, within a cell, of index: every index once.
TEST_F(ParticleOrderPasses, TheOrderIsAStableSortByScreenCell) {
    initFramework();
    const VkDevice device = context.device;
    constexpr uint32_t count = 2 * particleOrderBlockSize + 700;
    const std::vector<Placed> placed = fixtureParticles(count);
    std::vector<ParticleRecord> records(count);
    for (uint32_t i = 0; i < count; ++i) {
        records[i].position = placed[i].position;
    }
    ObjectUniforms block{};
    block.model = glm::mat4(1.0f);
    block.viewProjection = perspectiveAlongZ();
    const VkBuffer uniforms =
        tarnCreateHostCoherentBufferWithData(&block, sizeof block, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    const VkBuffer particles = tarnCreateHostCoherentBufferWithData(
        records.data(), records.size() * sizeof records[0], VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    ParticleOrder order;
    captureOutput([&] { order = createParticleOrder(device, uniforms, particles, count); });

    std::vector<uint32_t> expected(count);
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](uint32_t a, uint32_t b) { return placed[a].cell < placed[b].cell; });
    // Twice: the counters of the first sort must not leak into the second.
    for (int sort = 0; sort < 2; ++sort) {
        submitAndWait(
            [&](VkCommandBuffer commandBuffer) { recordParticleOrder(commandBuffer, order, viewport); });
        const std::vector<uint8_t> bytes = readTarnBuffer(order.indexBuffer, count * sizeof(uint32_t));
        std::vector<uint32_t> drawn(count);
        std::memcpy(drawn.data(), bytes.data(), std::min(bytes.size(), drawn.size() * sizeof drawn[0]));
        ASSERT_EQ(drawn, expected) << "sort " << sort;
    }
    destroyParticleOrder(device, order);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(particles);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(uniforms);
}

} // namespace

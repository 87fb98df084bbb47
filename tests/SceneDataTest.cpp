/*
 * Checks the data the program prepares for its shaders against fixed values and byte offsets,
 * calling the functions that make it directly, with no application started. The uniform block is
 * filled in two steps, frame fields first and then one object's fields over the same block, and
 * the copies taken after each object are compared byte by byte. The particle tests tie the seeds
 * to their index and the dispatch size to the particle count. The last test ties the GLSL text of
 * the block to the table that gives the C++ offsets.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "Camera.h"
#include "Particles.h"
#include "Scene.h"
#include "TestSupport.h"

TEST(UniformBlock, WaterAndOtherObjectsDifferOnlyInTheirOwnFields) {
    Camera camera(glm::mat4(1.0f));
    camera.update(0, 0, 8, true, false);
    ObjectUniforms block;
    // A non-zero fill makes any byte that neither writer sets stand out; with a zeroed block, the
    // check for zeros at byte 260 would pass by itself.
    std::memset(&block, 0xAB, sizeof block);
    writeFrameFields(block, camera, 12.5f, true, false);
    writeObjectFields(block, sceneObjectPlacements[1].translation, sceneObjectPlacements[1].scale, false);
    // Copied now because the next call overwrites the object fields in the same block.
    const ObjectUniforms fir = block;
    writeObjectFields(block, sceneObjectPlacements[6].translation, sceneObjectPlacements[6].scale, true);
    const ObjectUniforms water = block;

    const auto* bytes = reinterpret_cast<const uint8_t*>(&water);
    EXPECT_EQ(std::memcmp(bytes + 260, "\0\0\0\0\0\0\0\0", 8), 0);
    float time;
    std::memcpy(&time, bytes + 256, 4);
    EXPECT_FLOAT_EQ(time, 12.5f);
    // Four 32-bit integers fill bytes 240 to 255, right up to the time at 256. Literal offsets are
    // used here so that a moved member fails even if the struct still compiles.
    int32_t flags[4];
    std::memcpy(flags, bytes + 240, sizeof flags);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[2], 1);
    EXPECT_EQ(flags[3], 20);
    EXPECT_EQ(fir.isWater, 0);
    EXPECT_EQ(fir.waterDetail, 1);
    EXPECT_FLOAT_EQ(fir.material.z, 0.05f);
    EXPECT_FLOAT_EQ(water.material.z, 0.3f);
    EXPECT_EQ(water.model[3], glm::vec4(0, -0.5f, 3, 1));
    EXPECT_FLOAT_EQ(water.model[0][0], 2.0f);
    EXPECT_EQ(std::memcmp(&fir.viewProjection, &water.viewProjection, sizeof(glm::mat4)), 0);
    EXPECT_EQ(fir.color, glm::vec4(1, 1, 0, 1));
    EXPECT_EQ(fir.cameraPosition.w, 1.0f);

    // Outside the object's own fields (model, normal matrix, material, water flag and detail) the two blocks
    // hold the same bytes: the frame fields are written once for all objects.
    const struct {
        size_t begin, end;
    } objectFields[] = {{offsetof(ObjectUniforms, model), offsetof(ObjectUniforms, viewProjection)},
                        {offsetof(ObjectUniforms, material), offsetof(ObjectUniforms, displayNormals)},
                        {offsetof(ObjectUniforms, isWater), offsetof(ObjectUniforms, time)}};
    const auto* firBytes = reinterpret_cast<const uint8_t*>(&fir);
    // End of the last object range compared. Each turn expects equal bytes from here to the next
    // range, then at least one differing byte inside it.
    size_t position = 0;
    for (const auto& field : objectFields) {
        EXPECT_EQ(std::memcmp(firBytes + position, bytes + position, field.begin - position), 0)
            << "bytes " << position << " to " << field.begin;
        EXPECT_NE(std::memcmp(firBytes + field.begin, bytes + field.begin, field.end - field.begin), 0)
            << "bytes " << field.begin << " to " << field.end;
        position = field.end;
    }
    EXPECT_EQ(
        std::memcmp(firBytes + position, bytes + position, offsetof(ObjectUniforms, padding) - position), 0);
}

TEST(UniformBlock, LightsHoldTheirFixedValues) {
    const DirectionalLightBlock sun = directionalLightValues();
    // The squares of these two, 0.2 and 0.8, add up to 1, so the direction has unit length with
    // nothing left for z.
    EXPECT_NEAR(sun.lightDirection.x, 0.4472136f, 1e-6);
    EXPECT_NEAR(sun.lightDirection.y, -0.8944272f, 1e-6);
    EXPECT_FLOAT_EQ(sun.lightColor.r, 0.85f);
    const SecondLightBlock second = secondLightValues();
    EXPECT_EQ(second.lightPosition, glm::vec4(0, 0, 0, 1));
    EXPECT_EQ(second.attenuation, glm::vec4(2, 0, 0, 0));
}

TEST(Particles, SeedsFollowTheGrid) {
    const std::vector<ParticleRecord> particles = makeInitialParticles();
    ASSERT_EQ(particles.size(), 100000u);
    EXPECT_EQ(particles[0].position, glm::vec4(-0.5f, 5.0f, -0.1f, 1.0f));
    // x varies fastest: index 99 has reached the far edge while y and z are still those of index
    // 0.
    EXPECT_EQ(particles[99].position, glm::vec4(0.5f, 5.0f, -0.1f, 1.0f));
    EXPECT_NEAR(particles[99999].position.z, 0.1f, 1e-7);
    EXPECT_EQ(particles[99999].position.x, 0.5f);
    EXPECT_EQ(pseudoRandom01(0), 0.0f);
    // Follows from the zero above: (0 - 0.5) * 0.02 + 0.01 = 0.
    EXPECT_FLOAT_EQ(particles[0].velocity.y, 0.0f);
    // 99998 is the largest usable index, since the loop also reads particle i + 1.
    for (int i : {0, 1, 500, 99998}) {
        // Particle i's z velocity and particle i+1's y velocity come from the same number.
        const float shared = pseudoRandom01(i + 1);
        EXPECT_FLOAT_EQ(particles[i].velocity.z, (shared - 0.5f) * 0.01f + 0.02f);
        EXPECT_FLOAT_EQ(particles[i + 1].velocity.y, (shared - 0.5f) * 0.02f + 0.01f);
        EXPECT_EQ(particles[i].state, glm::vec4(-0.5f, 0, 0, 0));
    }
}

TEST(Particles, TheDispatchCoversEveryParticleOnceForAnyLocalSize) {
    // The dispatch must cover every particle with less than one workgroup to spare.
    for (uint32_t localSize : {1u, 32u, 64u, 256u, 1000u, 1024u, particleCount, particleCount + 1}) {
        const uint32_t groups = particleWorkgroupCount(localSize);
        // Widened to 64 bits so the product cannot wrap. For 100000 particles and a local size of
        // 64, 1563 groups cover 100032, while 1562 would cover only 99968.
        EXPECT_GE(uint64_t{groups} * localSize, particleCount) << localSize;
        EXPECT_LT(uint64_t{groups - 1} * localSize, particleCount) << localSize;
    }
}

// The shipped shaders include the object block from one file; it declares the block as the program's table
// of fields does, so the offsets the program writes are those the shaders read.
TEST(SceneData, TheShippedObjectBlockIsTheProgramsTable) {
    std::string block = readFile(std::string(MOSSGLEN_SOURCE_DIR) + "/assets/shaders/objectUniforms.glsl");
    // Only the comment lines at the top are dropped; from the first other line on, the text must
    // match exactly, white space included.
    while (block.rfind("//", 0) == 0) {
        block.erase(0, block.find('\n') + 1);
    }
    EXPECT_EQ(block, objectUniformsGlsl());
    for (size_t i = 1; i < objectUniformFields.size(); ++i) {
        EXPECT_GT(objectUniformFields[i].offset, objectUniformFields[i - 1].offset)
            << objectUniformFields[i].name;
    }
}

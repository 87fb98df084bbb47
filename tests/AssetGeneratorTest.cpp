#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "DdsReader.h"
#include "Landscape.h"
#include "Models.h"
#include "Scene.h"
#include "GeneratedTextures.h"
#include "ObjLoader.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {
const char* assetFiles[] = {"assets/objects/cliff-rocky/cliff-face-simplified.obj",
                            "assets/objects/fir-tree/fir.obj",
                            "assets/objects/hazelnutbush/Hazelnut.obj",
                            "assets/objects/high-rock-cliff/high-rock-cliff.obj",
                            "assets/objects/mapletree/MapleTree.obj",
                            "assets/objects/terrain.obj",
                            "assets/objects/water-surface/water.obj",
                            "assets/textures/terrain.dds",
                            "assets/textures/tiles_diffuse.dds",
                            "assets/textures/water_normal.dds"};
} // namespace

TEST(AssetGenerator, RerunReproducesTheCommittedAssetsByteForByte) {
    TemporaryDirectory directory;
    const std::string command =
        std::string(MOSSGLEN_ASSETGEN) + " " + directory.path.string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* file : assetFiles) {
        EXPECT_TRUE(readFile(directory.path / file) == readFile(fs::path(MOSSGLEN_SOURCE_DIR) / file))
            << file;
    }
}

TEST(AssetGenerator, ModelsLoadAndStayWithinBudget) {
    size_t triangles = 0;
    for (const char* file : assetFiles) {
        if (fs::path(file).extension() != ".obj") {
            continue;
        }
        const GeometryData mesh = loadGeometryFromObj(std::string(MOSSGLEN_SOURCE_DIR) + "/" + file, false);
        EXPECT_FALSE(mesh.indices.empty()) << file;
        triangles += mesh.indices.size() / 3;
    }
    EXPECT_LT(triangles, 400000u);
}

TEST(AssetGenerator, TexturesHaveCompleteChainsAndFitTheBudget) {
    size_t bytes = 0;
    for (const char* file : assetFiles) {
        if (fs::path(file).extension() != ".dds") {
            continue;
        }
        DdsImage image;
        std::string error;
        ASSERT_TRUE(readDdsFile(std::string(MOSSGLEN_SOURCE_DIR) + "/" + file, 16384, image, error))
            << file << error;
        const DdsLevel& top = image.levels.front();
        EXPECT_EQ(image.levels.size(), 32u - __builtin_clz(std::max(top.width, top.height))) << file;
        EXPECT_EQ(image.levels.back().width, 1u);
        EXPECT_EQ(image.levels.back().height, 1u);
        bytes += image.bytes.size();
    }
    EXPECT_LT(bytes, 8u * 1024 * 1024);
}

namespace {

// The terrain's vertices in units of its finest grid (256 cells a side).
struct GridCorner {
    long x, z;
};

GridCorner gridCorner(const Vec3& p) {
    auto cell = [](float model) { return std::lround((model / terrainExtent + 1.0f) * 0.5f * 256.0f); };
    return {cell(p.x), cell(p.z)};
}

} // namespace

// The terrain spends its triangles where they change the surface: far fewer than the full grid, no cracks
// between neighbours of different sizes, and the ground's shape kept (the pond's rim, the hills' silhouette).
TEST(AssetGenerator, TerrainKeepsTheGroundsShapeWithFewerTriangles) {
    const ObjMesh terrain = makeTerrain();
    const auto& faces = terrain.groups.front().faces;
    EXPECT_LT(faces.size(), 2u * 256 * 256 * 6 / 10);

    // Every edge inside the square is shared by two triangles; a T-junction leaves edges with one.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    double area = 0;
    for (const auto& face : faces) {
        ASSERT_EQ(face.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = face[k], b = face[(k + 1) % 3];
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
        const GridCorner a = gridCorner(terrain.positions[face[0]]),
                         b = gridCorner(terrain.positions[face[1]]),
                         c = gridCorner(terrain.positions[face[2]]);
        const long turn = (b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x);
        EXPECT_LT(turn, 0) << "a triangle faces down";
        area += std::abs(turn) * 0.5;
    }
    EXPECT_DOUBLE_EQ(area, 256.0 * 256.0);
    for (const auto& [edge, uses] : edges) {
        const GridCorner a = gridCorner(terrain.positions[edge.first]),
                         b = gridCorner(terrain.positions[edge.second]);
        const bool onBorder =
            (a.x == b.x && (a.x == 0 || a.x == 256)) || (a.z == b.z && (a.z == 0 || a.z == 256));
        EXPECT_EQ(uses, onBorder ? 1 : 2)
            << "edge (" << a.x << ", " << a.z << ") to (" << b.x << ", " << b.z << ")";
    }

    // The surface between the kept vertices stays close to the ground at every point of the full grid.
    std::vector<float> surface(257 * 257, NAN);
    for (const auto& face : faces) {
        const Vec3 p[3] = {terrain.positions[face[0]], terrain.positions[face[1]],
                           terrain.positions[face[2]]};
        const GridCorner g[3] = {gridCorner(p[0]), gridCorner(p[1]), gridCorner(p[2])};
        const double det =
            double(g[1].x - g[0].x) * (g[2].z - g[0].z) - double(g[1].z - g[0].z) * (g[2].x - g[0].x);
        for (long z = std::min({g[0].z, g[1].z, g[2].z}); z <= std::max({g[0].z, g[1].z, g[2].z}); ++z) {
            for (long x = std::min({g[0].x, g[1].x, g[2].x}); x <= std::max({g[0].x, g[1].x, g[2].x}); ++x) {
                const double w1 =
                    ((x - g[0].x) * double(g[2].z - g[0].z) - (z - g[0].z) * double(g[2].x - g[0].x)) / det;
                const double w2 =
                    ((z - g[0].z) * double(g[1].x - g[0].x) - (x - g[0].x) * double(g[1].z - g[0].z)) / det;
                if (w1 >= -1e-9 && w2 >= -1e-9 && w1 + w2 <= 1 + 1e-9) {
                    surface[z * 257 + x] = float((1 - w1 - w2) * p[0].y + w1 * p[1].y + w2 * p[2].y);
                }
            }
        }
    }
    float worstNear = 0, worstFar = 0;
    for (long z = 0; z <= 256; ++z) {
        for (long x = 0; x <= 256; ++x) {
            const float wx = terrainX + terrainScale * (x / 128.0f - 1.0f) * terrainExtent;
            const float wz = terrainZ + terrainScale * (z / 128.0f - 1.0f) * terrainExtent;
            const float error =
                std::abs(terrainY + terrainScale * surface[z * 257 + x] - groundHeight(wx, wz));
            ASSERT_FALSE(std::isnan(error)) << "no triangle covers grid point " << x << ", " << z;
            float& worst = std::hypot(wx, wz) < 10.5f ? worstNear : worstFar;
            worst = std::max(worst, error);
        }
    }
    // Within the fly-through's reach (where the pond is) about a centimetre; beyond it, where the camera is
    // always farther away, a few centimetres.
    EXPECT_LE(worstNear, 0.012f);
    EXPECT_LE(worstFar, 0.05f);
}

// The generator bakes the objects' shadows where the scene stands them and for the scene's sun.
TEST(AssetGenerator, GroundLightFollowsTheScenesPlacementsAndSun) {
    const struct {
        const char* path;
        Placement placement;
    } placements[] = {{"assets/objects/fir-tree/fir.obj", firPlacement},
                      {"assets/objects/hazelnutbush/Hazelnut.obj", hazelPlacement},
                      {"assets/objects/high-rock-cliff/high-rock-cliff.obj", highRockPlacement},
                      {"assets/objects/mapletree/MapleTree.obj", maplePlacement}};
    for (const auto& entry : placements) {
        const char* const path = entry.path;
        const Placement& at = entry.placement;
        const auto scene =
            std::find_if(sceneObjectPlacements.begin(), sceneObjectPlacements.end(),
                         [&](const ObjectPlacement& o) { return std::string(o.objPath) == path; });
        ASSERT_NE(scene, sceneObjectPlacements.end()) << path;
        EXPECT_EQ(scene->translation, glm::vec3(at.x, at.y, at.z)) << path;
        EXPECT_EQ(scene->scale, at.scale) << path;
    }
    const glm::vec3 sun = glm::vec3(directionalLightValues().lightDirection);
    EXPECT_NEAR(sun.x, sunDirection.x, 1e-6f);
    EXPECT_NEAR(sun.y, sunDirection.y, 1e-6f);
    EXPECT_NEAR(sun.z, sunDirection.z, 1e-6f);
}

// Objects stand on the ground: it darkens at their feet and where their crowns shade it from the sun, and
// nowhere else.
TEST(AssetGenerator, ObjectsShadeTheGroundAlongTheSun) {
    const GroundGrid light = bakeGroundLight();
    EXPECT_EQ(light.atWorld(-6.0f, 6.0f), 1.0f) << "open meadow";
    for (const Placement& at : {firPlacement, hazelPlacement, maplePlacement}) {
        EXPECT_LT(light.atWorld(at.x, at.z), 0.8f) << "at the foot of the object at " << at.x << ", " << at.z;
    }
    // The maple's crown, about 2.9 m up, throws its shadow half its height along the sun (+x), not against
    // it.
    const float crownHeight = 72.0f * maplePlacement.scale;
    const float reach = crownHeight * sunDirection.x / -sunDirection.y;
    EXPECT_LT(light.atWorld(maplePlacement.x + reach, maplePlacement.z), 0.7f);
    EXPECT_GT(light.atWorld(maplePlacement.x - reach, maplePlacement.z), 0.95f);
}

// Leaf and needle cards are cut out by the atlas's alpha; the ground, rock and bark are opaque, and the file
// says so with its pixel format.
TEST(AssetGenerator, FoliageIsCutOutAndTheRestIsOpaque) {
    const RgbaImage atlas = makeTerrainAtlas();
    auto transparentShare = [&](const AtlasRegion& region) {
        size_t transparent = 0, all = 0;
        for (int y = static_cast<int>(region.v0 * atlas.height);
             y < static_cast<int>(region.v1 * atlas.height); ++y) {
            for (int x = static_cast<int>(region.u0 * atlas.width);
                 x < static_cast<int>(region.u1 * atlas.width); ++x) {
                const uint8_t alpha = atlas.pixels[(size_t(y) * atlas.width + x) * 4 + 3];
                EXPECT_TRUE(alpha == 0 || alpha == 255);
                transparent += alpha == 0;
                ++all;
            }
        }
        return static_cast<double>(transparent) / static_cast<double>(all);
    };
    EXPECT_EQ(transparentShare(groundRegion), 0.0);
    EXPECT_EQ(transparentShare(rockRegion), 0.0);
    EXPECT_EQ(transparentShare(barkRegion), 0.0);
    for (const AtlasRegion& foliage : {needleRegion, mapleLeafRegion, hazelLeafRegion}) {
        EXPECT_GT(transparentShare(foliage), 0.2);
        EXPECT_LT(transparentShare(foliage), 0.8);
    }
    DdsImage file;
    std::string error;
    ASSERT_TRUE(
        readDdsFile(std::string(MOSSGLEN_SOURCE_DIR) + "/assets/textures/terrain.dds", 16384, file, error));
    EXPECT_EQ(file.format, VK_FORMAT_BC1_RGBA_UNORM_BLOCK);
}

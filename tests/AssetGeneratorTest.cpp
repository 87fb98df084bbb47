#include <cstdlib>

#include <gtest/gtest.h>

#include "DdsReader.h"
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
        ASSERT_TRUE(readDdsFile(std::string(MOSSGLEN_SOURCE_DIR) + "/" + file, image, error))
            << file << error;
        const DdsLevel& top = image.levels.front();
        EXPECT_EQ(image.levels.size(), 32u - __builtin_clz(std::max(top.width, top.height))) << file;
        EXPECT_EQ(image.levels.back().width, 1u);
        EXPECT_EQ(image.levels.back().height, 1u);
        bytes += image.bytes.size();
    }
    EXPECT_LT(bytes, 8u * 1024 * 1024);
}

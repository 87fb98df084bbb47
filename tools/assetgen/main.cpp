// Writes the scene's seven OBJ models and three DDS textures, deterministically, below <root>/assets.
// Usage: assetgen [root]   (default: the current directory)
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "Models.h"
#include "GeneratedTextures.h"

namespace fs = std::filesystem;

// Takes the output root from the first argument and ignores any others. A standard exception ends
// the run with a message on stderr and exit code 1, and files written before it stay on disk.
int main(int argc, char** argv) {
    try {
        const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::current_path();
        struct ModelFile {
            // Must stay relative: joining an absolute path to root would discard root.
            const char* path;
            // Holding the generator rather than a finished mesh lets the loop build one model at a
            // time and free it before the next.
            std::function<ObjMesh()> make;
            const char* description;
        };
        const ModelFile models[] = {
            {"assets/objects/cliff-rocky/cliff-face-simplified.obj", makeCliffFace,
             "A small cliff face slab."},
            {"assets/objects/fir-tree/fir.obj", makeFir,
             "A fir: a trunk and twelve tiers of drooping branches of needle cards."},
            {"assets/objects/hazelnutbush/Hazelnut.obj", makeHazelnut,
             "A hazelnut bush: twelve stems carrying clusters of leaf cards."},
            {"assets/objects/high-rock-cliff/high-rock-cliff.obj", makeHighRockCliff,
             "A rock massif of four crags."},
            {"assets/objects/mapletree/MapleTree.obj", makeMaple,
             "A maple in autumn colours: a trunk forking into limbs and twigs under a crown of leaf "
             "clusters."},
            {"assets/objects/terrain.obj", makeTerrain, "Meadow heightfield with a hollow for the pond."},
            {"assets/objects/water-surface/water.obj", makeWater,
             "A unit disc for the tessellated pond surface."}};
        size_t triangles = 0;
        for (const ModelFile& model : models) {
            const fs::path path = root / model.path;
            // Creates missing parent folders as well and accepts ones that already exist, so
            // repeated runs work.
            fs::create_directories(path.parent_path());
            const ObjMesh mesh = model.make();
            writeObj(path.string(), mesh, model.description);
            triangles += mesh.triangleCount();
            std::printf("%-55s %8zu triangles\n", model.path, mesh.triangleCount());
        }
        // One call serves all three textures, which share this folder, and it must come before the
        // first write.
        fs::create_directories(root / "assets/textures");
        writeCompressedDds((root / "assets/textures/terrain.dds").string(), makeTerrainAtlas(),
                           DdsKind::cutOutDxt1);
        writeCompressedDds((root / "assets/textures/tiles_diffuse.dds").string(), makeTiles(), DdsKind::dxt5);
        writeCompressedDds((root / "assets/textures/water_normal.dds").string(), makeWaterNormalMap(),
                           DdsKind::dxt5);
        // Printed last, so the total appears only if no step above threw.
        std::printf("%zu triangles in all\n", triangles);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "assetgen: %s\n", error.what());
        return 1;
    }
}

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrameLoop.h"
#include "Lifecycle.h"
#include "Reload.h"
#include "TestSupport.h"

namespace {

// The share of pixels in the stand-ins' checkerboard colours, magenta and grey.
double standInShare(const Capture& capture) {
    size_t standIn = 0;
    for (uint32_t y = 0; y < capture.height; ++y) {
        for (uint32_t x = 0; x < capture.width; ++x) {
            const std::array<uint8_t, 3> p = capture.pixel(x, y);
            const bool magenta = p[0] > 240 && p[1] < 16 && p[2] > 240;
            const bool grey = std::abs(p[0] - 137) < 8 && p[0] == p[1] && p[1] == p[2];
            standIn += magenta || grey ? 1 : 0;
        }
    }
    return static_cast<double>(standIn) / (static_cast<double>(capture.width) * capture.height);
}

// The scene pipeline built from `file`, as the frames draw it.
VkPipeline scenePipelineOf(const Application& app, const std::string& file) {
    const std::vector<std::vector<std::string>> files = scenePipelineFiles();
    const VkPipeline pipelines[] = {app.scene.pipelines.texturedPipeline, app.scene.pipelines.waterPipeline,
                                    app.scene.pipelines.particlePipeline,
                                    app.scene.pipelines.particleComputePipeline};
    for (size_t p = 0; p < files.size(); ++p) {
        if (std::find(files[p].begin(), files[p].end(), file) != files[p].end()) {
            return pipelines[p];
        }
    }
    return VK_NULL_HANDLE;
}

// A session at the fly-through's start, where the view takes in the pond, each frame a 240th of a second
// after the last.
const char* const atTheStart[] = {"mossglen", "--time", "0", "--fps", "240"};

// A copy of the shaders to break, with the rest of the assets a start-up reads where they are.
struct StartUpCopy {
    WorkingCopy copy;
    StartUpCopy() {
        for (const char* folder : {"objects", "textures", "settings"}) {
            std::filesystem::create_directory_symlink(copy.previous / "assets" / folder,
                                                      copy.directory.path / "assets" / folder);
        }
    }
};

} // namespace

// Each scene shader broken in turn when a session starts: the session starts anyway, the broken file's
// pipelines are drawn by stand-ins, its error waits on screen and in the log, and once the file is mended
// its pipelines are built from it.
TEST(Lifecycle, AShaderBrokenAtStartUpIsDrawnByAStandInUntilMended) {
    for (const SceneShaderFile& file : sceneShaderFiles) {
        SCOPED_TRACE(file.path);
        StartUpCopy copy;
        const std::string shipped = readFile(file.path);
        writeFile(file.path, shipped + "\nbroken\n");
        Application app;
        const std::string output = captureOutput([&] { startUp(app, 5, atTheStart); });
        EXPECT_NE(output.find("drawn by stand-ins until they compile and fit"), std::string::npos) << output;
        ASSERT_EQ(app.tooling.reload.waiting.size(), 1u);
        const WaitingUnit& waiting = app.tooling.reload.waiting.begin()->second;
        EXPECT_EQ(waiting.failure.rfind(std::string("Failed to parse shader [") + file.path + "]", 0), 0u)
            << waiting.failure;
        ASSERT_TRUE(renderFrame(app));
        const Capture first = drawSceneAndReadBack(app);
        // The checkerboard over the terrain and the objects, or the water; magenta particles; a simulation
        // that leaves the particles where they are shows no stand-in colour.
        const std::string name = file.path;
        const double seen = standInShare(first);
        if (name.find("texture.") != std::string::npos) {
            EXPECT_GT(seen, 0.3);
        } else if (name.find("water") != std::string::npos) {
            EXPECT_GT(seen, 0.01);
        } else if (name.find("textureParticle") != std::string::npos) {
            EXPECT_GT(seen, 0.005);
        } else {
            EXPECT_LT(seen, 0.005);
        }
        const VkPipeline standIn = scenePipelineOf(app, file.path);
        writeFile(file.path, shipped + "\n// mended\n");
        requestReload(app.tooling.reload, ReloadRequest{false, {file.path}});
        captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
        EXPECT_TRUE(app.tooling.reload.waiting.empty());
        EXPECT_NE(scenePipelineOf(app, file.path), standIn);
        captureOutput([&] { shutDown(app); });
    }
}

// A shader that compiles but would make the first frame run away (near the frame timeout) is found by the
// trial before that frame and drawn by a stand-in as well, waiting for a change.
TEST(Lifecycle, AShaderThatWouldRunAwayAtStartUpIsDrawnByAStandIn) {
    StartUpCopy copy;
    std::string source = readFile("assets/shaders/waterTexture.frag");
    std::string turn = "vec2 at = gl_FragCoord.xy * 0.001 + vec2(float(i)) * 0.0001;";
    for (int k = 0; k < 48; ++k) {
        turn += " sum += texture(waterNormalMap, at + " + std::to_string(k) + ".0 * 0.01).r;";
    }
    source.insert(source.find("void main() {"),
                  "float runaway() {\n    float sum = 0.0;\n    for (int i = 0; i < 4; i--) { " + turn +
                      " }\n    return sum;\n}\n");
    source.insert(source.rfind('}'), "    outColor.r += runaway() * 1e-30;\n");
    writeFile("assets/shaders/waterTexture.frag", source);
    Application app;
    captureOutput([&] { startUp(app, 5, atTheStart); });
    ASSERT_EQ(app.tooling.reload.waiting.size(), 1u);
    const std::string failure = app.tooling.reload.waiting.begin()->second.failure;
    EXPECT_NE(failure.find(" a frame (the bound is "), std::string::npos) << failure;
    EXPECT_NE(failure.find("drawn by stand-ins until they change"), std::string::npos) << failure;
    ASSERT_TRUE(renderFrame(app));
    const Capture first = drawSceneAndReadBack(app);
    EXPECT_GT(standInShare(first), 0.01);
    EXPECT_LT(app.presentation.lastFrameSeconds, 1.0);
    captureOutput([&] { shutDown(app); });
}

#include <imgui.h>

#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "FrameLoop.h"
#include "Input.h"
#include "Lifecycle.h"
#include "Overlay.h"
#include "Reload.h"
#include "TestSupport.h"

namespace {

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

} // namespace

// Text of any length is cut to what the overlay can draw, and says where the rest is.
TEST(Overlay, TextOfAnyLengthIsShortened) {
    // Lines are cut at 200 characters and texts at 40 lines. In "many lines", 5000 lines and the
    // final "error" make 5001, so 5001 - 40 = 4961 are reported as left out.
    const std::string longLine(250, 'w');
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"nothing", "", ""},
        {"a line", "one line", "one line"},
        {"a few lines", "a\nb\n\nc", "a\nb\n\nc"},
        {"one long word", std::string(20000, 'x'), std::string(200, 'x') + "..."},
        {"a long line", longLine, std::string(200, 'w') + "..."},
        {"many lines", repeated("w\n", 5000) + "error",
         repeated("w\n", 40) + "... 4961 more lines; the full text is in the log"},
        {"forty lines exactly", repeated("w\n", 39) + "w", repeated("w\n", 39) + "w"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(overlayTextOf(c.text), c.shown) << c.name;
    }
}

// The overlay draws a failed reload's message of any length: one line of thousands of words, one long word,
// thousands of lines. Every draw list stays within Dear ImGui's 16-bit vertex indices.
TEST(Overlay, DrawsAFailureMessageOfAnyLength) {
    RunningProgram program;
    Application& app = *program.app;
    WorkingCopy copy;
    const std::string shipped = readFile("assets/shaders/water.tese");
    const struct {
        const char* name;
        std::string source;
    } cases[] = {
        {"a line of 4,000 words", "#version 450\n#error " + repeated("word ", 4000) + "\n"},
        {"one long word", "#version 450\n#error " + std::string(30000, 'x') + "\n"},
        {"thousands of lines",
         "#version 450\n" + repeated("#extension GL_NO_SUCH_EXTENSION : warn\n", 5000) + "broken\n"},
    };
    app.input.overlayVisible = true;
    for (const auto& c : cases) {
        writeFile("assets/shaders/water.tese", c.source);
        requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/water.tese"}});
        captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
        ASSERT_FALSE(tarnLastReload().succeeded) << c.name;
        EXPECT_GT(tarnLastReload().failure.size(), 1000u) << c.name;
        captureOutput([&] {
            for (int frame = 0; frame < 3; ++frame) {
                ASSERT_TRUE(renderFrame(app)) << c.name;
            }
        });
        const ImDrawData* drawn = ImGui::GetDrawData();
        ASSERT_NE(drawn, nullptr);
        for (int list = 0; list < drawn->CmdListsCount; ++list) {
            EXPECT_LT(drawn->CmdLists[list]->VtxBuffer.Size, 65536) << c.name;
        }
    }
    app.input.overlayVisible = false;
    writeFile("assets/shaders/water.tese", shipped);
}

namespace {

// The GPU time the overlay booked under `pass` in the last timed frame, or -1 when it has no such pass.
double passMilliseconds(const Overlay& overlay, const std::string& pass) {
    for (size_t i = 0; i < overlay.passes.size(); ++i) {
        if (overlay.passes[i] == pass) {
            return overlay.passMilliseconds[i];
        }
    }
    return -1.0;
}

// The least of each pass's time over `frames` frames drawn with the overlay shown.
std::map<std::string, double> passTimes(Application& app, int frames) {
    std::map<std::string, double> least;
    captureOutput([&] {
        for (int frame = 0; frame < frames; ++frame) {
            ASSERT_TRUE(renderFrame(app));
            for (const std::string& pass : app.tooling.overlay.passes) {
                const double time = passMilliseconds(app.tooling.overlay, pass);
                least[pass] = least.count(pass) != 0 ? std::min(least[pass], time) : time;
            }
        }
    });
    return least;
}

} // namespace

// A water shader made slow raises the time the overlay shows for the water, and not that of the pass drawn
// before it.
TEST(Overlay, EachPassTimeIsBookedUnderItsOwnName) {
    // The passes drawn in render passes of their own hand their attachments on: synchronization validation
    // judges that hand-over (the layer reads this as the instance is made).
    // Not under AddressSanitizer: there the layer keeps allocations of a module it has unloaded, which
    // LeakSanitizer reports.
#ifndef __SANITIZE_ADDRESS__
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
#endif
    RunningProgram program;
    unsetenv("VK_LAYER_ENABLES");
    Application& app = *program.app;
    WorkingCopy copy;
    app.input.overlayVisible = true;
    const std::map<std::string, double> before = passTimes(app, 5);
    ASSERT_GT(before.count("assets/objects/water-surface/water.obj"), 0u);
    const std::string shipped = readFile("assets/shaders/waterTexture.frag");
    std::string slow = shipped;
    const size_t end = slow.rfind('}');
    ASSERT_NE(end, std::string::npos);
    // Work that cannot be left out: each pixel's colour moves by what the loop sums, however little.
    slow.insert(end, "    float extra = 0.0;\n"
                     "    for (int i = 0; i < 3000; ++i) { extra += sin(float(i) * texCoord.x + extra); }\n"
                     "    outColor.rgb += vec3(extra * 1e-9);\n");
    writeFile("assets/shaders/waterTexture.frag", slow);
    app.tooling.reload.slowFrameLimitSeconds = 0.0; // its cost is what this measures
    requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/waterTexture.frag"}});
    captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
    ASSERT_TRUE(tarnLastReload().succeeded) << tarnLastReload().failure;
    const std::map<std::string, double> after = passTimes(app, 5);
    const std::string water = "assets/objects/water-surface/water.obj";
    const std::string terrain = "assets/objects/terrain.obj";
    const double waterGrew = after.at(water) - before.at(water);
    const double terrainGrew = after.at(terrain) - before.at(terrain);
    EXPECT_GT(waterGrew, 20.0) << "the water's own pass " << waterGrew << " " << terrainGrew;
    EXPECT_LT(terrainGrew, 0.2 * waterGrew)
        << "the pass drawn before the water " << waterGrew << " " << terrainGrew;
    app.input.overlayVisible = false;
    writeFile("assets/shaders/waterTexture.frag", shipped);
    EXPECT_EQ(tarnValidationWarningAndErrorCount(), 0u);
}

// The banner shows a failure's first error as compilers print it, else its first line, on one short line.
TEST(Overlay, TheBannerShowsAFailuresFirstError) {
    const struct {
        std::string failure;
        std::string shown;
    } cases[] = {
        {"Failed to parse shader [a.frag]: a.frag:3: error: 'x' : undeclared identifier\na.frag:4: error: "
         "more",
         "Failed to parse shader [a.frag]: a.frag:3: error: 'x' : undeclared identifier"},
        {"\nERROR:   Failed to parse shader[a.frag]\n         Log[a.frag:9: error: 'y' : syntax error]",
         "         Log[a.frag:9: error: 'y' : syntax error]"},
        {"water.tese would take about 2.0 s a frame (the bound is 1.0 s): its previous build stays",
         "water.tese would take about 2.0 s a frame (the bound is 1.0 s): its previous build stays"},
        {std::string(500, 'x') + ": error: long", std::string(160, 'x') + "..."},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firstProblemOf(c.failure), c.shown) << c.failure;
    }
}

// The overlay marks a frame far slower than the usual one among the last frames, and only such a frame.
TEST(Overlay, AFrameFarAboveTheMedianIsMarked) {
    std::vector<float> frames(299, 10.0f);
    EXPECT_EQ(slowFrameText(frames), "");
    frames.push_back(39.0f);
    EXPECT_EQ(slowFrameText(frames), "") << "under four times the median";
    frames.back() = 950.0f;
    frames.push_back(10.0f);
    frames.push_back(10.0f);
    EXPECT_EQ(slowFrameText(frames), "A frame took 950 ms, 95 times the median, 2 frames ago");
    EXPECT_EQ(slowFrameText({}), "");
}

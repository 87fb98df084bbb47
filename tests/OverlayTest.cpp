#include <imgui.h>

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

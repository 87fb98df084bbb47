#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "ShaderWatch.h"
#include "TestBasics.h"

// What the watch does on Linux alone.
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Asks the watch as the frame loop does, once every 10 ms, until it reports a save or `limit` passes.
bool savedWithin(ShaderWatch& watch, std::chrono::milliseconds limit) {
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < limit) {
        if (shaderFilesSaved(watch)) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}
} // namespace

// A shader file that is a symbolic link: edits of its target are seen, wherever the target lives.
TEST(ShaderWatch, EditsOfALinksTargetAreSeen) {
    TemporaryDirectory directory;
    std::filesystem::create_directories(directory.path / "shaders");
    std::filesystem::create_directories(directory.path / "elsewhere");
    writeFile(directory.path / "elsewhere" / "mine.tese", "first");
    std::filesystem::create_symlink("../elsewhere/mine.tese", directory.path / "shaders" / "water.tese");
    ShaderWatch watch = startShaderWatch((directory.path / "shaders").string(), {"water.tese"});
    writeFile(directory.path / "elsewhere" / "other.tese", "not watched");
    EXPECT_FALSE(savedWithin(watch, 300ms));
    writeFile(directory.path / "elsewhere" / "mine.tese", "edited");
    EXPECT_TRUE(savedWithin(watch, 1000ms));
    stopShaderWatch(watch);
}

#include <filesystem>

#include <gtest/gtest.h>

#include "ShaderWatch.h"
#include "ShaderWatchPolling.h"
#include "TestBasics.h"

// What the watch does on Linux alone.
using namespace std::chrono_literals;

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

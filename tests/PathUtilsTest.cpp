/*
 * Runs the upward search for asset files against a temporary project tree, then checks the shader
 * and texture lookups and the path of the running executable. The fixture lays out a root marker
 * and a start directory two levels below it; tests add files at chosen levels and call search(),
 * which hands back the path found, the console output and a fatal stop.
 */
#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "ExecutablePath.h"
#include "PathUtils.h"
#include "TestBasics.h"

namespace fs = std::filesystem;

class AssetSearch : public ::testing::Test {
  protected:
    // root/CMakeLists.txt, root/build/bin is where the climb starts.
    TemporaryDirectory temporary;
    // Declared after temporary and before start, because members are initialised in declaration
    // order and each of these paths is derived from the one before.
    fs::path root = temporary.path / "project";
    fs::path start = root / "build" / "bin";
    void SetUp() override {
        writeFile(root / "CMakeLists.txt", "project()");
        fs::create_directories(start);
    }
    std::string search(const std::string& relative, std::string* output = nullptr) {
        std::vector<std::string> candidates;
        std::string result;
        bool stopped = false;
        // FatalError is caught inside the capture so that captureOutput still returns the text
        // printed before the stop; the exception is raised again only once that text is stored in
        // output.
        const std::string printed = captureOutput([&] {
            try {
                result = findAssetCandidates(start.string(), relative, candidates);
            } catch (const FatalError&) {
                stopped = true;
            }
        });
        if (output) {
            *output = printed;
        }
        if (stopped) {
            throw FatalError("stopped");
        }
        return result;
    }
};

TEST_F(AssetSearch, FindsTheOneFileAtTheProjectRoot) {
    writeFile(root / "assets/a.ini", "x");
    EXPECT_EQ(search("assets/a.ini"), (root / "assets/a.ini").string());
}

// above.ini lies one level over the root marker, so the climb ends before it; dir.ini lies within
// reach but is a directory.
TEST_F(AssetSearch, NothingAboveTheRootAndNoDirectoriesCount) {
    writeFile(temporary.path / "assets/above.ini", "x");
    fs::create_directories(root / "assets/dir.ini");
    EXPECT_EQ(search("assets/above.ini"), "");
    EXPECT_EQ(search("assets/dir.ini"), "");
    EXPECT_EQ(search(""), "");
}

TEST_F(AssetSearch, TwoLevelsStopWithTheAmbiguityReportNearestFirst) {
    // A file at the start does not hide its namesake two levels up: finding both is fatal.
    writeFile(root / "assets/a.ini", "x");
    writeFile(start / "assets/a.ini", "x");
    std::string output;
    EXPECT_THROW(search("assets/a.ini", &output), FatalError);
    const std::string near = (start / "assets/a.ini").string(), far = (root / "assets/a.ini").string();
    EXPECT_NE(output.find("WARNING: Ambiguous asset file path: 'assets/a.ini'"), std::string::npos);
    EXPECT_NE(output.find("Candidates are:"), std::string::npos);
    EXPECT_LT(output.find("  - " + near), output.find("  - " + far));
    EXPECT_NE(output.find("ERROR:   Remove all duplicates to fix this!"), std::string::npos);
}

// With a marker in bin itself the climb covers that one directory, so a.ini two levels up stays
// unseen.
TEST_F(AssetSearch, ARootMarkerNextToTheStartEndsTheClimbThere) {
    writeFile(start / "CMakeLists.txt", "");
    writeFile(root / "assets/a.ini", "x");
    EXPECT_EQ(search("assets/a.ini"), "");
}

// An absolute path names one file, used as given when it is a readable regular file; the climb is for
// relative paths alone.
TEST_F(AssetSearch, AnAbsolutePathIsUsedAsGiven) {
    writeFile(root / "abs.ini", "x");
    writeFile(temporary.path / "outside.ini", "x"); // above the project root, where the climb never looks
    fs::create_directories(root / "dir.ini");
    const struct {
        fs::path path;
        std::string found;
    } cases[] = {
        {root / "abs.ini", (root / "abs.ini").string()},
        {temporary.path / "outside.ini", (temporary.path / "outside.ini").string()},
        {root / "missing.ini", ""},
        {root / "dir.ini", ""},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(search(c.path.string(), &output), c.found) << c.path;
        EXPECT_EQ(output.find("Ambiguous"), std::string::npos) << output;
    }
}

TEST(AssetPaths, ShaderAndTextureLookupsStopWhenNothingIsFound) {
    EXPECT_EQ(fatalMessage([] { resolveShaderPath("assets/shaders/none.vert"); }),
              "Could not find shader file: assets/shaders/none.vert");
    // terrain.dds comes first in the list yet goes unmentioned: the message names the missing
    // entry alone.
    EXPECT_EQ(fatalMessage([] {
                  resolveTexturePaths({"assets/textures/terrain.dds", "assets/textures/none.dds"});
              }),
              "Could not find texture file: assets/textures/none.dds");
    EXPECT_FALSE(resolveAssetPath("assets/settings/window.ini").empty());
}

// The asset search starts at the running executable's path, as the system names it, whole.
TEST(ExecutablePath, IsTheRunningTestsOwnPath) {
    const std::filesystem::path executable = runningExecutablePath();
    ASSERT_FALSE(executable.empty());
    EXPECT_TRUE(executable.is_absolute()) << executable;
    // stem() drops a suffix such as .exe; renaming the test binary means changing this string.
    EXPECT_EQ(executable.stem(), "PathUtilsTest");
    EXPECT_TRUE(std::filesystem::is_regular_file(executable)) << executable;
}

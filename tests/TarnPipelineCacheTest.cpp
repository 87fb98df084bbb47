/*
 * Exercises the pipeline cache file over whole runs: set the path, bring the framework up, save,
 * tear it down. The path has to be set before the bring-up, which is when the file is read and any
 * complaint about it printed; the save prints its own. A cache that cannot be read or written
 * leads to a WARNING line and never to a failed start, and the tests look for that line and for
 * the reason in it.
 */
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Tarn.h"
#include "TestSupport.h"

namespace {
namespace fs = std::filesystem;

// The shortest a cache file can be: this many bytes come ahead of the pipeline data.
constexpr size_t headerBytes = 64;

class PipelineCache : public VulkanTest {
  protected:
    // Declared before path, which is built from it. The mossglen directory inside does not exist
    // at first, so the save has to create it.
    TemporaryDirectory directory;
    std::string path = (directory.path / "mossglen" / "pipeline-cache.bin").string();

    // A good cache file, as the program writes it.
    std::string goodFile() {
        // Leaves the framework down again, so the caller is free to start it with a file of its
        // own at the path.
        tarnSetPipelineCacheFile(path);
        initFramework();
        captureOutput([] { tarnSavePipelineCache(); });
        destroyFramework();
        return readFile(path);
    }
};

// The file a bring-up and a save leave at `path` is whole and ours: it reads back without a word.
bool holdsAGoodCache(const std::string& path) {
    const std::string contents = readFile(path);
    return contents.size() >= headerBytes && contents.compare(0, 8, "MGPCACHE") == 0;
}

} // namespace

TEST_F(PipelineCache, IsKeptBetweenRunsAndEveryPipelineGoesThroughIt) {
    tarnSetPipelineCacheFile(path);
    // Nothing has been written yet, and a missing file is no cause for a warning.
    const std::string first = initFramework();
    EXPECT_EQ(first.find("WARNING"), std::string::npos) << "a missing file is the first run: " << first;
    EXPECT_NE(tarnPipelineCache(), VK_NULL_HANDLE);
    captureOutput([] { tarnSavePipelineCache(); });
    EXPECT_TRUE(holdsAGoodCache(path));
    // The second bring-up stands for the next run and reads what was just saved; without a
    // teardown it would be refused.
    destroyFramework();
    const std::string second = initFramework();
    EXPECT_EQ(second.find("WARNING"), std::string::npos) << second;
    destroyFramework();
    // The cache file must be the one entry left in its directory after two runs.
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        EXPECT_EQ(entry.path().string(), path) << "a temporary file was left behind";
    }
    // With false as the second argument there is no cache object, even though a good file lies at
    // the path.
    tarnSetPipelineCacheFile(path, false);
    initFramework();
    EXPECT_EQ(tarnPipelineCache(), VK_NULL_HANDLE) << "pipeline_cache = false turns it off";
}

// A cache file is outside input: whatever it holds, the bring-up says why it is not used and goes on, and
// the next save replaces it with a good one.
TEST_F(PipelineCache, ABadFileIsReportedIgnoredAndReplaced) {
    const std::string good = goodFile();
    // The cases flip bytes at fixed offsets in the header, so the file must be at least that long.
    ASSERT_GE(good.size(), headerBytes);
    // Flips bits of one byte in a copy of the good file. XOR with a value other than zero changes
    // any byte, so the result is sure to differ.
    const auto changed = [&](size_t offset) {
        std::string bad = good;
        bad[offset] = static_cast<char>(bad[offset] ^ 0x5A);
        return bad;
    };
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
        bool replaced = true; // what is not a regular file is left alone
    } cases[] = {
        {"empty", [&] { writeFile(path, ""); }, "shorter than its header"},
        {"cut in its header", [&] { writeFile(path, good.substr(0, 20)); }, "shorter than its header"},
        {"cut in its data", [&] { writeFile(path, good.substr(0, good.size() - 1)); },
         "its size does not match"},
        {"grown", [&] { writeFile(path, good + "x"); }, "its size does not match"},
        {"a byte of its data changed", [&] { writeFile(path, changed(good.size() - 1)); }, "its checksum"},
        {"another program's file", [&] { writeFile(path, std::string(200, 'q')); },
         "not a pipeline cache of"},
        {"another version of the program", [&] { writeFile(path, changed(12)); }, "another version"},
        {"another device", [&] { writeFile(path, changed(20)); }, "another device or driver"},
        {"another driver", [&] { writeFile(path, changed(24)); }, "another device or driver"},
        {"another cache identity", [&] { writeFile(path, changed(28)); }, "another device or driver"},
        {"oversized",
         [&] {
             // Grows the file without writing its contents: one byte more than a header and the
             // largest permitted data together.
             writeFile(path, "");
             fs::resize_file(path, tarnMaxPipelineCacheBytes + headerBytes + 1);
         },
         "larger than"},
        {"a FIFO", [&] { mkfifo(path.c_str(), 0600); }, "not a regular file", false},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, be it a saved cache or a special file.
        fs::remove_all(path);
        c.make();
        tarnSetPipelineCacheFile(path);
        const std::string output = initFramework();
        // The warning must name the path, and the check after it looks for the reason belonging to
        // this case, so a file refused on other grounds fails the test.
        EXPECT_NE(output.find("WARNING: The pipeline cache [" + path + "] is not used"), std::string::npos)
            << c.name << ": " << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << c.name << ": " << output;
        // The bad contents are dropped, but the run still gets a cache object and its pipelines.
        EXPECT_NE(tarnPipelineCache(), VK_NULL_HANDLE) << c.name;
        EXPECT_NE(tarnGetInternalPipeline(), VK_NULL_HANDLE) << c.name;
        const std::string saved = captureOutput([] { tarnSavePipelineCache(); });
        if (c.replaced) {
            EXPECT_TRUE(holdsAGoodCache(path)) << c.name << ": replaced by a good one";
        } else {
            // The save must neither write into the FIFO nor put a file in its place, and it says
            // so.
            EXPECT_TRUE(fs::is_fifo(path)) << c.name;
            EXPECT_NE(saved.find("is not written: it is not a regular file"), std::string::npos) << saved;
        }
        destroyFramework();
    }
}

// A cache path that cannot be written is said on a WARNING line, and the program goes on.
TEST_F(PipelineCache, APlaceThatCannotBeWrittenIsReported) {
    const struct {
        const char* name;
        std::function<std::string()> make; // returns the path to use
        const char* reason;
    } cases[] = {
        {"a directory at the path",
         [&] {
             // Creates a directory at the very path where the file should go.
             fs::create_directories(path);
             return path;
         },
         "it is not a regular file"},
        {"a file where its directory goes",
         [&] {
             // A plain file takes the name of the parent directory, so that directory cannot be
             // created.
             writeFile(directory.path / "blocked", "x");
             return (directory.path / "blocked" / "pipeline-cache.bin").string();
         },
         "its directory cannot be made"},
    };
    for (const auto& c : cases) {
        const std::string place = c.make();
        tarnSetPipelineCacheFile(place);
        // What the bring-up prints is ignored here; the text under test comes from the save.
        initFramework();
        const std::string output = captureOutput([] { tarnSavePipelineCache(); });
        EXPECT_NE(output.find("WARNING: The pipeline cache [" + place + "] is not written: " + c.reason),
                  std::string::npos)
            << c.name << ": " << output;
        destroyFramework();
    }
}

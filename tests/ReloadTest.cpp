#include <signal.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <optional>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "FrameLoop.h"
#include "Input.h"
#include "Presentation.h"
#include "IsolatedTasks.h"
#include "Lifecycle.h"
#include "PathUtils.h"
#include "Reload.h"
#include "ShaderWatch.h"
#include "TarnInternal.h"
#include "ShaderText.h"
#include "TestSupport.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds the reload's thread at one stage until released (or the object goes), and tells when it got there.
// Shared with the hook, which may run after the test has let go of it. The flags are relaxed atomics polled
// with sleeps: the hold orders nothing between the threads, so ThreadSanitizer still sees any access of the
// reload's thread that the program itself leaves unordered against the frames.
struct StageHold {
    struct Shared {
        ReloadStage holdAt;
        std::atomic<bool> reached{false};
        std::atomic<bool> released{false};
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    explicit StageHold(ReloadStage stage) { shared->holdAt = stage; }
    ~StageHold() { release(); }
    StageHold(const StageHold&) = delete;
    StageHold& operator=(const StageHold&) = delete;
    std::function<void(ReloadStage)> hook() const {
        return [shared = shared](ReloadStage stage) {
            if (stage != shared->holdAt) {
                return;
            }
            shared->reached.store(true, std::memory_order_relaxed);
            while (!shared->released.load(std::memory_order_relaxed)) {
                std::this_thread::sleep_for(1ms);
            }
        };
    }
    bool waitUntilReached() const {
        for (int wait = 0; wait < 30000 && !shared->reached.load(std::memory_order_relaxed); ++wait) {
            std::this_thread::sleep_for(1ms);
        }
        return shared->reached.load(std::memory_order_relaxed);
    }
    void release() const { shared->released.store(true, std::memory_order_relaxed); }
};
} // namespace

// A save rebuilds the pipelines built from the files it changed, as the one table of pipelines and files
// says; F5 rebuilds all ten.
TEST(Reload, ASaveRebuildsThePipelinesBuiltFromTheChangedFiles) {
    RunningProgram program;
    Application& app = *program.app;
    const struct {
        std::set<std::string> files;
        size_t pipelines;
    } cases[] = {
        {{"assets/shaders/water.tese"}, 1},
        {{"assets/shaders/particle.comp"}, 1},
        {{"assets/shaders/textureParticle.frag"}, 1},
        {{"assets/shaders/texture.frag"}, 7}, // the textured objects' and the six F1/F2 variants
        {{"assets/shaders/texture.vert", "assets/shaders/water.tese"}, 8},
    };
    for (const auto& c : cases) {
        const std::vector<VkPipeline> before = pipelinesInUse(app);
        requestReload(app.tooling.reload, ReloadRequest{false, c.files});
        const std::string output = captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
        EXPECT_TRUE(tarnLastReload().succeeded) << tarnLastReload().failure;
        EXPECT_EQ(tarnLastReload().pipelineCount, c.pipelines) << *c.files.begin();
        // The log counts what it rebuilds before and after, and names each file the framework reads.
        const std::string count = std::to_string(c.pipelines);
        EXPECT_EQ(occurrences(output, "About to hot-reload " + count + " known graphics pipelines..."), 1u)
            << output;
        EXPECT_EQ(occurrences(output, "Hot reload replaced " + count + " pipelines"), 1u) << output;
        const size_t frameworkFiles = c.pipelines >= 7 ? 2 : 0; // the variants' texture.vert and texture.frag
        EXPECT_EQ(occurrences(output, "Loading shader file from path["), frameworkFiles) << output;
        const std::vector<VkPipeline> after = pipelinesInUse(app);
        size_t replaced = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            replaced += after[i] != before[i] ? 1 : 0;
        }
        EXPECT_EQ(replaced, c.pipelines) << *c.files.begin();
    }
    requestReload(app.tooling.reload, ReloadRequest{true, {}});
    captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
    EXPECT_EQ(tarnLastReload().pipelineCount, 10u);
}

// What changed is told by content, not by time stamps: a save of the same text rebuilds nothing, and the
// overlay's note says so.
TEST(Reload, OnlyContentThatChangedCounts) {
    RunningProgram program;
    Application& app = *program.app;
    std::map<std::string, std::string> contents;
    EXPECT_TRUE(changedShaderFiles(app.tooling.reload.builtContent, contents).empty());
    std::map<std::string, std::string> built = app.tooling.reload.builtContent;
    built["assets/shaders/texture.frag"] += "\n// an edit since\n";
    built.erase("assets/shaders/water.tese"); // built from a file that could not be read
    EXPECT_EQ(changedShaderFiles(built, contents),
              (std::set<std::string>{"assets/shaders/texture.frag", "assets/shaders/water.tese"}));

    // The same text written again (an editor's save, or touch) through the watch.
    TemporaryDirectory directory;
    stopShaderWatch(app.tooling.shaderWatch);
    app.tooling.shaderWatch = startShaderWatch(directory.path.string(), {"texture.frag"});
    writeFile(directory.path / "texture.frag", contents.at("assets/shaders/texture.frag"));
    const auto reportBefore = tarnLastReload().finishedAt;
    captureOutput([&] {
        for (int frame = 0; frame < 100 && app.tooling.reload.note.empty(); ++frame) {
            ASSERT_TRUE(renderFrame(app));
        }
    });
    EXPECT_EQ(app.tooling.reload.note, "A save left every shader as it was: nothing rebuilt");
    EXPECT_FALSE(reloadRunning(app.tooling.reload));
    EXPECT_EQ(tarnLastReload().finishedAt, reportBefore);
}

// While a reload waits for the compiler the frames go on, and the new build goes in use once it is there.
TEST(Reload, FramesArePresentedWhileAReloadWaitsForTheCompiler) {
    RunningProgram program;
    Application& app = *program.app;
    WorkingCopy copy;
    writeFile("assets/shaders/water.tese", readFile("assets/shaders/water.tese") + "\n// edited\n");
    const VkPipeline water = app.scene.pipelines.waterPipeline;
    HeldCompiler held;
    requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/water.tese"}});
    const Clock::time_point start = Clock::now();
    captureOutput([&] {
        for (int frame = 0; frame < 5; ++frame) {
            ASSERT_TRUE(renderFrame(app)) << frame;
        }
    });
    EXPECT_LT(Clock::now() - start, 8s) << "five frames waited for the compiler";
    EXPECT_TRUE(reloadRunning(app.tooling.reload));
    EXPECT_NE(reloadRunningText(app.tooling.reload).find("Reloading water.tese: "), std::string::npos)
        << reloadRunningText(app.tooling.reload);
    EXPECT_EQ(app.scene.pipelines.waterPipeline, water);
    held.release();
    captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
    EXPECT_TRUE(tarnLastReload().succeeded) << tarnLastReload().failure;
    EXPECT_NE(app.scene.pipelines.waterPipeline, water);
}

// Two quick saves show the second: the first reload is superseded and dropped, never shown, and any number
// of requests during one reload give one more.
TEST(Reload, ALaterRequestSupersedesTheOneUnderWay) {
    RunningProgram program;
    Application& app = *program.app;
    WorkingCopy copy;
    const std::string shipped = readFile("assets/shaders/water.tese");
    std::string output;
    {
        HeldCompiler held;
        writeFile("assets/shaders/water.tese", shipped + "\n// first save\n");
        requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/water.tese"}});
        output += captureOutput([&] { ASSERT_TRUE(renderFrame(app)); });
        writeFile("assets/shaders/water.tese", shipped + "\n// second save\n");
        for (int press = 0; press < 5; ++press) {
            requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/water.tese"}});
            requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/particle.comp"}});
        }
    }
    output += captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
    EXPECT_EQ(occurrences(output, "About to hot-reload"), 2u) << output;
    EXPECT_EQ(occurrences(output, "Hot reload replaced"), 1u) << output;
    EXPECT_EQ(occurrences(output, "Hot reload refused"), 0u) << output;
    EXPECT_EQ(tarnLastReload().pipelineCount, 2u);
    EXPECT_EQ(app.tooling.reload.builtContent.at("assets/shaders/water.tese"),
              withShaderIncludes(shipped + "\n// second save\n", "assets/shaders/water.tese"));
}

// Presses of F5 while a reload of every pipeline runs from the files as they still are ask for nothing more.
TEST(Reload, RequestsForWhatTheReloadUnderWayBuildsAddNothing) {
    RunningProgram program;
    Application& app = *program.app;
    std::string output;
    {
        HeldCompiler held;
        WorkingCopy copy;
        writeFile("assets/shaders/water.tese", readFile("assets/shaders/water.tese") + "\n// held back\n");
        requestReload(app.tooling.reload, ReloadRequest{true, {}});
        output += captureOutput([&] { ASSERT_TRUE(renderFrame(app)); });
        for (int press = 0; press < 20; ++press) {
            requestReload(app.tooling.reload, ReloadRequest{true, {}});
            requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/particle.comp"}});
        }
        EXPECT_FALSE(app.tooling.reload.queued);
        held.release();
        output += captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
    }
    EXPECT_EQ(occurrences(output, "About to hot-reload"), 1u) << output;
    EXPECT_EQ(occurrences(output, "Hot reload replaced"), 1u) << output;
}

// A reload goes in use unit by unit: a broken file keeps its unit's builds and waits, shown with its error,
// while the other files' edits go in use; another save elsewhere does not try it again, and a mend back to
// what is drawn ends its wait.
TEST(Reload, ABrokenFileWaitsWhileTheOtherUnitsGoInUse) {
    RunningProgram program;
    Application& app = *program.app;
    WorkingCopy copy;
    const std::string shipped = readFile("assets/shaders/water.tese");
    const VkPipeline water = app.scene.pipelines.waterPipeline;
    const VkPipeline simulation = app.scene.pipelines.particleComputePipeline;
    writeFile("assets/shaders/water.tese", shipped + "\nbroken\n");
    writeFile("assets/shaders/particle.comp", readFile("assets/shaders/particle.comp") + "\n// edited\n");
    requestReload(app.tooling.reload,
                  ReloadRequest{false, {"assets/shaders/water.tese", "assets/shaders/particle.comp"}});
    std::string output = captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
    EXPECT_FALSE(tarnLastReload().succeeded);
    EXPECT_EQ(tarnLastReload().failure.rfind("Failed to parse shader [assets/shaders/water.tese]", 0), 0u)
        << tarnLastReload().failure;
    EXPECT_EQ(app.scene.pipelines.waterPipeline, water);
    EXPECT_NE(app.scene.pipelines.particleComputePipeline, simulation) << "held back by another unit's file";
    EXPECT_EQ(app.tooling.reload.builtContent.at("assets/shaders/water.tese"),
              withShaderIncludes(shipped, "assets/shaders/water.tese"));
    ASSERT_EQ(app.tooling.reload.waiting.size(), 1u);
    const WaitingUnit& waiting = app.tooling.reload.waiting.begin()->second;
    EXPECT_EQ(app.tooling.reload.waiting.begin()->first,
              "water.tesc, water.tese, waterTexture.frag, waterTexture.vert");
    EXPECT_EQ(waiting.failure.rfind("Failed to parse shader [assets/shaders/water.tese]", 0), 0u)
        << waiting.failure;
    EXPECT_NE(output.find("Hot reload refused, the pipelines built from"), std::string::npos) << output;

    // A save of another file rebuilds that file's unit alone.
    stopShaderWatch(app.tooling.shaderWatch);
    app.tooling.shaderWatch = startShaderWatch((copy.directory.path / "assets/shaders").string(),
                                               {"water.tese", "textureParticle.frag"});
    writeFile("assets/shaders/textureParticle.frag",
              readFile("assets/shaders/textureParticle.frag") + "\n// edited\n");
    const VkPipeline particles = app.scene.pipelines.particlePipeline;
    output = captureOutput([&] {
        for (int frame = 0; frame < 200 && app.scene.pipelines.particlePipeline == particles; ++frame) {
            ASSERT_TRUE(renderFrame(app));
        }
        ASSERT_TRUE(framesUntilReloaded(app));
    });
    EXPECT_NE(app.scene.pipelines.particlePipeline, particles);
    EXPECT_EQ(occurrences(output, "About to hot-reload 1 known graphics pipelines"), 1u) << output;
    EXPECT_EQ(occurrences(output, "Hot reload refused"), 0u) << output;
    EXPECT_EQ(app.tooling.reload.waiting.size(), 1u);

    // Mended back to what is drawn: nothing to rebuild, and nothing waits.
    writeFile("assets/shaders/water.tese", shipped);
    captureOutput([&] {
        for (int frame = 0; frame < 100 && !app.tooling.reload.waiting.empty(); ++frame) {
            ASSERT_TRUE(renderFrame(app));
        }
    });
    EXPECT_FALSE(reloadRunning(app.tooling.reload));
    EXPECT_TRUE(app.tooling.reload.waiting.empty());
    EXPECT_EQ(app.scene.pipelines.waterPipeline, water);
}

// A save of a file that shaders include rebuilds every pipeline built from a file that includes it, and an
// error in it names that file and its line.
TEST(Reload, ASaveOfAnIncludedFileRebuildsWhatIncludesIt) {
    RunningProgram program;
    Application& app = *program.app;
    WorkingCopy copy;
    stopShaderWatch(app.tooling.shaderWatch);
    app.tooling.shaderWatch = startShaderWatch((copy.directory.path / "assets/shaders").string(),
                                               shaderWatchNames(readSceneShaders()));
    EXPECT_EQ(app.tooling.shaderWatch.names.count("objectUniforms.glsl"), 1u);
    const std::string shipped = readFile("assets/shaders/objectUniforms.glsl");
    const std::vector<VkPipeline> before = pipelinesInUse(app);
    writeFile("assets/shaders/objectUniforms.glsl", shipped + "// edited\n");
    std::string output = captureOutput([&] {
        for (int frame = 0; frame < 200 && !reloadRunning(app.tooling.reload); ++frame) {
            ASSERT_TRUE(renderFrame(app));
        }
        ASSERT_TRUE(framesUntilReloaded(app));
    });
    EXPECT_TRUE(tarnLastReload().succeeded) << tarnLastReload().failure;
    // Every pipeline's files include it. The six F1/F2 variants are built from the files beside the
    // program, which are this working copy's only when the program runs from it.
    constexpr size_t variants = 6;
    const bool variantsHere = tarnReloadScopeOf({"assets/shaders/texture.frag"})
                                  .covers(resolveShaderPath("assets/shaders/texture.frag"));
    EXPECT_EQ(tarnLastReload().pipelineCount, variantsHere ? 10u : 10u - variants) << output;
    const std::vector<VkPipeline> after = pipelinesInUse(app);
    for (size_t i = variantsHere ? 0 : variants; i < after.size(); ++i) {
        EXPECT_NE(after[i], before[i]) << "pipeline " << i;
    }

    writeFile("assets/shaders/objectUniforms.glsl", shipped + "float broken = missing;\n");
    output = captureOutput([&] {
        for (int frame = 0; frame < 200 && !reloadRunning(app.tooling.reload); ++frame) {
            ASSERT_TRUE(renderFrame(app));
        }
        ASSERT_TRUE(framesUntilReloaded(app));
    });
    EXPECT_FALSE(tarnLastReload().succeeded);
    const std::string line = std::to_string(std::count(shipped.begin(), shipped.end(), '\n') + 1);
    EXPECT_NE(tarnLastReload().failure.find("assets/shaders/objectUniforms.glsl:" + line +
                                            ": error: 'missing' : undeclared identifier"),
              std::string::npos)
        << tarnLastReload().failure;
    EXPECT_EQ(pipelinesInUse(app), after) << "every unit keeps its builds";
    writeFile("assets/shaders/objectUniforms.glsl", shipped);
    captureOutput([&] {
        for (int frame = 0; frame < 100 && !app.tooling.reload.waiting.empty(); ++frame) {
            ASSERT_TRUE(renderFrame(app));
        }
    });
    EXPECT_TRUE(app.tooling.reload.waiting.empty());
}

// A save seen as soon as one write of it ends may be read half written: a unit that fails to build from
// files that have changed since is built again from them, and its failure is never shown as the writer's.
TEST(Reload, AFileChangedWhileItWasBuiltIsBuiltAgainWithoutItsFailure) {
    RunningProgram program;
    Application& app = *program.app;
    WorkingCopy copy;
    const std::string shipped = readFile("assets/shaders/water.tese");
    StageHold hold(ReloadStage::Built);
    app.tooling.reload.atStage = hold.hook();
    writeFile("assets/shaders/water.tese",
              shipped.substr(0, shipped.size() / 2)); // the first write of a save
    requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/water.tese"}});
    captureOutput([&] { ASSERT_TRUE(renderFrame(app)); });
    ASSERT_TRUE(hold.waitUntilReached());
    writeFile("assets/shaders/water.tese", shipped + "// the whole save\n");
    app.tooling.reload.atStage = nullptr;
    hold.release();
    const VkPipeline water = app.scene.pipelines.waterPipeline;
    const std::string output = captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
    EXPECT_EQ(occurrences(output, "Hot reload refused"), 0u) << output;
    EXPECT_TRUE(app.tooling.reload.waiting.empty());
    EXPECT_TRUE(tarnLastReload().succeeded) << tarnLastReload().failure;
    EXPECT_NE(app.scene.pipelines.waterPipeline, water);
    EXPECT_EQ(app.tooling.reload.builtContent.at("assets/shaders/water.tese"),
              withShaderIncludes(shipped + "// the whole save\n", "assets/shaders/water.tese"));
}

// Reloads keep nothing: the layouts made for each build go with it, and the per-object draw's registry keeps
// one entry a pipeline in use.
TEST(Reload, ReloadsLeaveNoLayoutsBehind) {
    RunningProgram program;
    Application& app = *program.app;
    const auto counts = [] {
        return std::make_pair(tarn::state().layoutRegistry.size(), pipelineLayoutRegistry.size());
    };
    // The builds a reload replaced go once the new ones have drawn their first frames.
    const auto settled = [&] {
        captureOutput([&] {
            for (size_t frame = 0; frame <= probationFrames; ++frame) {
                ASSERT_TRUE(renderFrame(app));
            }
        });
        EXPECT_FALSE(app.tooling.reload.probation);
    };
    requestReload(app.tooling.reload, ReloadRequest{true, {}});
    captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
    settled();
    const auto afterOne = counts();
    for (int reload = 0; reload < 3; ++reload) {
        requestReload(app.tooling.reload, ReloadRequest{true, {}});
        captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
        EXPECT_TRUE(tarnLastReload().succeeded);
    }
    settled();
    EXPECT_EQ(counts(), afterOne);
}

// The swapchain re-created (the window resized) while a reload is under way, at each of its stages: the
// reload builds from the copy made when it began, never from the description the re-creation replaces, and
// its builds go in use. Run under ThreadSanitizer and the validation layer's thread-safety checks.
TEST(Reload, AResizeAtAnyStageOfAReloadLeavesItsBuildsRight) {
    enum class Held { Building, Compiling, Built, Finished };
    for (const Held held : {Held::Building, Held::Compiling, Held::Built, Held::Finished}) {
        SCOPED_TRACE(static_cast<int>(held));
        Application app;
        startUpWindowed(app);
        {
            WorkingCopy copy;
            writeFile("assets/shaders/texture.frag",
                      readFile("assets/shaders/texture.frag") + "\n// an edit during a resize\n");
            const VkPipeline textured = app.scene.pipelines.texturedPipeline;
            std::optional<StageHold> stage;
            std::optional<HeldCompiler> compiler;
            if (held == Held::Building || held == Held::Built) {
                stage.emplace(held == Held::Building ? ReloadStage::Building : ReloadStage::Built);
                app.tooling.reload.atStage = stage->hook();
            }
            if (held == Held::Compiling) {
                compiler.emplace();
            }
            requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/texture.frag"}});
            captureOutput([&] { ASSERT_TRUE(renderFrame(app)); });
            ASSERT_TRUE(reloadRunning(app.tooling.reload));
            if (stage) {
                ASSERT_TRUE(stage->waitUntilReached());
            }
            for (int wait = 0; held == Held::Finished && wait < 3000 && !app.tooling.reload.worker->finished;
                 ++wait) {
                std::this_thread::sleep_for(10ms);
            }
            resizeWindow(app.window, 800, 600);
            captureOutput([&] { ASSERT_TRUE(recreateSwapchainResources(app)); });
            ASSERT_EQ(app.presentation.extent.width, 800u);
            EXPECT_TRUE(reloadRunning(app.tooling.reload)) << "the reload ended before the re-creation";
            if (stage) {
                stage->release();
            }
            if (compiler) {
                compiler->release();
            }
            captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
            EXPECT_TRUE(tarnLastReload().succeeded) << tarnLastReload().failure;
            EXPECT_NE(app.scene.pipelines.texturedPipeline, textured);
            captureOutput([&] { ASSERT_TRUE(renderFrame(app)); });
            app.tooling.reload.atStage = nullptr;
        }
        EXPECT_EQ(tarnValidationWarningAndErrorCount(), 0u);
        captureOutput([&] { shutDown(app); });
    }
}

// Runs the real start-up and frame loop under the display and reports start-up shares and frame times:
// the full scene against a clear-only frame, the device's floor. Usage: frame_bench [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>

#include "LoopBudget.h"
#include "FrameLoop.h"
#include "Input.h"
#include "Lifecycle.h"
#include "PathUtils.h"
#include "Reload.h"
#include "Tarn.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The loop's frame with nothing recorded inside the render pass but the clear.
void renderClearOnlyFrame(Application& app) {
    glfwPollEvents();
    submitFrame(app, [&](VkCommandBuffer commandBuffer, uint32_t imageIndex) {
        beginSceneRenderPass(commandBuffer, app.presentation.renderPass, app.presentation.extent, imageIndex);
        vkCmdEndRenderPass(commandBuffer);
    });
}

// GPU timestamps at the start of a scene frame and after each of its passes, summed over frames.
struct PassTimer {
    VkQueryPool pool = VK_NULL_HANDLE;
    double nanosecondsPerTick = 1.0;
    std::vector<std::string> passes;
    std::vector<double> totalMilliseconds;
    int frames = 0;
};

constexpr uint32_t maxTimestamps = 32;

PassTimer createPassTimer(const Application& app) {
    PassTimer timer;
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(app.vulkan.physicalDevice, &properties);
    timer.nanosecondsPerTick = properties.limits.timestampPeriod;
    VkQueryPoolCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    createInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    createInfo.queryCount = maxTimestamps;
    vkCreateQueryPool(app.vulkan.device, &createInfo, nullptr, &timer.pool);
    return timer;
}

// The loop's scene frame, with a timestamp before the first pass and after each one.
void renderTimedSceneFrame(Application& app, PassTimer& timer) {
    glfwPollEvents();
    updateSceneCamera(*app.camera, app.input);
    updateFrameUniforms(app);
    std::vector<std::string> passes;
    submitFrame(app, [&](VkCommandBuffer commandBuffer, uint32_t imageIndex) {
        vkCmdResetQueryPool(commandBuffer, timer.pool, 0, maxTimestamps);
        vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, timer.pool, 0);
        recordScene(app, commandBuffer, imageIndex, [&](VkCommandBuffer buffer, const char* pass) {
            passes.push_back(pass);
            vkCmdWriteTimestamp(buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timer.pool,
                                static_cast<uint32_t>(passes.size()));
        });
    });
    std::vector<uint64_t> ticks(passes.size() + 1);
    // submitFrame waited for the queue, so the results are there.
    vkGetQueryPoolResults(app.vulkan.device, timer.pool, 0, static_cast<uint32_t>(ticks.size()),
                          ticks.size() * sizeof(uint64_t), ticks.data(), sizeof(uint64_t),
                          VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    timer.passes = passes;
    timer.totalMilliseconds.resize(passes.size(), 0.0);
    for (size_t i = 0; i < passes.size(); ++i) {
        timer.totalMilliseconds[i] +=
            static_cast<double>(ticks[i + 1] - ticks[i]) * timer.nanosecondsPerTick / 1e6;
    }
    ++timer.frames;
}

void printPassTimes(const PassTimer& timer) {
    double frame = 0;
    for (double total : timer.totalMilliseconds) {
        frame += total;
    }
    std::fprintf(stderr, "GPU passes, mean of %d frames (%.1f ms in all):\n", timer.frames,
                 frame / std::max(1, timer.frames));
    for (size_t i = 0; i < timer.passes.size(); ++i) {
        std::fprintf(stderr, "  pass %-48s %7.2f ms %6.1f%%\n", timer.passes[i].c_str(),
                     timer.totalMilliseconds[i] / std::max(1, timer.frames),
                     frame > 0 ? 100.0 * timer.totalMilliseconds[i] / frame : 0.0);
    }
}

struct FrameTimes {
    double median;
    double p95;
};

FrameTimes timeFrames(int count, const std::function<void()>& frame) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        frame();
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 95 / 100)]};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct ReloadTimes {
    int rounds = 0;
    double work = 0;    // the reload alone, on this thread: compile, check, create and swap
    double fromKey = 0; // F5 to the end of the first frame presented with the new pipelines, beside frames
};

// Reloads every pipeline at once, then as F5 does: beside the frames, which go on until the new pipelines
// are in use. (A save is timed by reload_bench, which edits files.)
ReloadTimes timeReloads(Application& app, int rounds) {
    std::vector<double> work, fromKey;
    for (int round = 0; round < rounds; ++round) {
        tarnHotReloadPipelines();
        work.push_back(tarnLastReload().seconds * 1000.0);
        renderFrame(app);
        const auto reloadsBefore = tarnLastReload().finishedAt;
        const Clock::time_point start = Clock::now();
        requestReload(app.tooling.reload, ReloadRequest{true, {}});
        while (tarnLastReload().finishedAt == reloadsBefore && millisecondsSince(start) < 60000.0) {
            renderFrame(app);
        }
        fromKey.push_back(millisecondsSince(start));
    }
    return {rounds, median(work), median(fromKey)};
}

struct OverlayCost {
    int rounds = 0;
    double hidden = 0; // median frame
    double shown = 0;
};

// Frames with the overlay hidden and shown, in alternating runs so that drifts of the machine cancel.
OverlayCost timeOverlay(Application& app, int frames, int rounds) {
    std::vector<double> hidden, shown;
    for (int round = 0; round < rounds; ++round) {
        app.input.overlayVisible = false;
        hidden.push_back(timeFrames(frames, [&] { renderFrame(app); }).median);
        app.input.overlayVisible = true;
        shown.push_back(timeFrames(frames, [&] { renderFrame(app); }).median);
    }
    app.input.overlayVisible = false;
    return {rounds, median(hidden), median(shown)};
}

struct LoopBudgetCost {
    int rounds = 0;
    double without = 0; // median frame with every module built without a loop budget
    double with = 0;    // and with the default budget
};

// Frames of the shipped shaders built without the loop budget and with it, every pipeline rebuilt for each,
// in alternating runs so that drifts of the machine cancel.
LoopBudgetCost timeLoopBudget(Application& app, int frames, int rounds) {
    std::vector<double> without, with;
    for (int round = 0; round < rounds; ++round) {
        setLoopIterationBudget(0);
        tarnHotReloadPipelines();
        without.push_back(timeFrames(frames, [&] { renderFrame(app); }).median);
        setLoopIterationBudget(defaultLoopIterationBudget);
        tarnHotReloadPipelines();
        with.push_back(timeFrames(frames, [&] { renderFrame(app); }).median);
    }
    return {rounds, median(without), median(with)};
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
    Application app;
    struct Phase {
        const char* name;
        std::function<void()> run;
        double milliseconds = 0;
    };
    const char* arguments[] = {"mossglen"};
    std::vector<Phase> phases = {
        {"settings", [&] { startUpSettings(app, 1, arguments); }},
        {"Vulkan bring-up", [&] { startUpWindowAndVulkan(app); }},
        {"frameworks", [&] { startUpFrameworks(app); }},
        {"textures", [&] { startUpTextures(app); }},
        {"pipelines (framework variants)", [&] { startUpPipelineVariants(app); }},
        {"shaders", [&] { startUpShaderModules(app); }},
        {"pipelines (scene)", [&] { startUpScenePipelines(app); }},
        {"descriptors, start of warm-up", [&] { startUpDescriptorsAndWarmUp(app); }},
        {"meshes", [&] { startUpMeshes(app); }},
        {"input", [&] { startUpInput(app); }},
        {"rest of warm-up", [&] { finishPipelineWarmUp(app); }},
        {"first frame", [&] { renderFrame(app); }},
    };
    // The program's log goes to a file beside the binary (in the build directory, not the tree); the figures
    // go to standard error.
    const std::string logPath =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/frame_bench.log";
    if (!std::freopen(logPath.c_str(), "w", stdout)) {
        std::fprintf(stderr, "frame_bench: cannot write %s\n", logPath.c_str());
        return 1;
    }
    double total = 0;
    for (Phase& phase : phases) {
        const Clock::time_point start = Clock::now();
        phase.run();
        phase.milliseconds = millisecondsSince(start);
        total += phase.milliseconds;
    }
    const size_t heapBefore = mallinfo2().uordblks;
    const FrameTimes scene = timeFrames(frames, [&] { renderFrame(app); });
    const size_t heapAfter = mallinfo2().uordblks;
    const FrameTimes clear = timeFrames(frames, [&] { renderClearOnlyFrame(app); });
    PassTimer timer = createPassTimer(app);
    for (int frame = 0; frame < std::min(frames, 20); ++frame) {
        renderTimedSceneFrame(app, timer);
    }
    vkDestroyQueryPool(app.vulkan.device, timer.pool, nullptr);
    const ReloadTimes reload = timeReloads(app, 3);
    const OverlayCost overlay = timeOverlay(app, std::max(4, frames / 4), 4);
    const LoopBudgetCost budget = timeLoopBudget(app, std::max(4, frames / 4), 4);
    shutDown(app);
    std::fprintf(stderr, "start-up: %.0f ms in all\n", total);
    for (const Phase& phase : phases) {
        std::fprintf(stderr, "  %-32s %6.1f%%  (%.0f ms)\n", phase.name, 100.0 * phase.milliseconds / total,
                     phase.milliseconds);
    }
    std::fprintf(stderr, "frames at %ux%u, %d each:\n", app.presentation.extent.width,
                 app.presentation.extent.height, frames);
    std::fprintf(stderr, "  scene frame        median %7.1f ms   p95 %7.1f ms\n", scene.median, scene.p95);
    std::fprintf(stderr, "  clear-only frame   median %7.1f ms   p95 %7.1f ms\n", clear.median, clear.p95);
    std::fprintf(stderr, "  scene / clear-only median ratio %.2f\n", scene.median / clear.median);
    std::fprintf(stderr, "heap in use across the scene frames: %zu kB before, %zu kB after\n",
                 heapBefore / 1024, heapAfter / 1024);
    printPassTimes(timer);
    std::fprintf(stderr, "reload (median of %d, ten pipelines):\n", reload.rounds);
    std::fprintf(stderr, "  compile, check and create alone      %7.0f ms\n", reload.work);
    std::fprintf(stderr, "  F5 to the first frame presented      %7.0f ms   ratio %.2f\n", reload.fromKey,
                 reload.fromKey / reload.work);
    std::fprintf(stderr, "overlay, %d alternating rounds: hidden %.1f ms, shown %.1f ms, ratio %.3f\n",
                 overlay.rounds, overlay.hidden, overlay.shown, overlay.shown / overlay.hidden);
    std::fprintf(stderr, "loop budget, %d alternating rounds: without %.1f ms, with %.1f ms, ratio %.3f\n",
                 budget.rounds, budget.without, budget.with, budget.with / budget.without);
    return 0;
}

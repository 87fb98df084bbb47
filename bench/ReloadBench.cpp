// The shader writer's loop as a person sees it: a shader file saved to the end of the first frame presented
// with the change, and the longest interval between presented frames meanwhile, against the median frame;
// the same with new builds going in use untried, and with another file broken meanwhile; and what the trial
// of new builds costs and predicts against the frames it predicts. Run it from a scratch copy of the project
// (scripts/bench --reload-against does): it edits the copy's shader files. Usage: reload_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FrameLoop.h"
#include "FrameTrial.h"
#include "Lifecycle.h"
#include "Reload.h"
#include "Tarn.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct SaveTimes {
    double toFrame = 0;    // the save to the end of the first frame drawn with the new build
    double longestGap = 0; // the longest interval between the ends of two frames meanwhile
};

// An editor's save: the file written whole with a change (a new comment), closed.
void saveWithAnEdit(const std::string& path, int edit) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    text += "\n// edit " + std::to_string(edit) + "\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

SaveTimes timeSave(Application& app, const std::string& path, int edit) {
    const auto reportBefore = tarnLastReload().finishedAt;
    const Clock::time_point saved = Clock::now();
    saveWithAnEdit(path, edit);
    SaveTimes times;
    Clock::time_point lastFrame = saved;
    while (millisecondsBetween(saved, Clock::now()) < 120000.0) {
        renderFrame(app);
        const Clock::time_point now = Clock::now();
        times.longestGap = std::max(times.longestGap, millisecondsBetween(lastFrame, now));
        lastFrame = now;
        // The reload goes in use at the start of a frame, which draws with it.
        if (tarnLastReload().finishedAt != reportBefore) {
            break;
        }
    }
    times.toFrame = millisecondsBetween(saved, lastFrame);
    if (!tarnLastReload().succeeded) {
        std::fprintf(stderr, "reload_bench: the reload of %s failed: %s\n", path.c_str(),
                     tarnLastReload().failure.c_str());
        std::exit(1);
    }
    return times;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!std::freopen("reload_bench.log", "w", stdout)) {
        std::fprintf(stderr, "reload_bench: cannot write its log in the working directory\n");
        return 1;
    }
    Application app;
    const char* arguments[] = {"mossglen"};
    startUp(app, 1, arguments);
    std::vector<double> frames;
    for (int frame = 0; frame < 60; ++frame) {
        const Clock::time_point start = Clock::now();
        renderFrame(app);
        if (frame >= 10) {
            frames.push_back(millisecondsBetween(start, Clock::now()));
        }
    }
    const double medianFrame = median(frames);
    std::fprintf(stderr, "median frame %.1f ms\n", medianFrame);
    int edit = 0;
    const auto timeSaves = [&](const char* label, const char* file) {
        std::vector<double> toFrame, gaps;
        for (int round = 0; round < rounds; ++round) {
            const SaveTimes times = timeSave(app, std::string("assets/shaders/") + file, ++edit);
            toFrame.push_back(times.toFrame);
            gaps.push_back(times.longestGap);
        }
        std::fprintf(stderr,
                     "%-9s save %-20s to frame %7.0f ms   longest gap %6.0f ms   gap / median frame %.2f\n",
                     label, file, median(toFrame), median(gaps), median(gaps) / medianFrame);
        return median(toFrame);
    };
    const char* files[] = {"waterTexture.frag", "texture.frag", "particle.comp"};
    std::vector<double> tried;
    for (const char* file : files) {
        tried.push_back(timeSaves("tried", file));
    }
    // The same saves with new builds going in use untried.
    const double limit = app.tooling.reload.slowFrameLimitSeconds;
    app.tooling.reload.slowFrameLimitSeconds = 0.0;
    for (size_t i = 0; i < std::size(files); ++i) {
        const double untried = timeSaves("untried", files[i]);
        std::fprintf(stderr, "          %-20s save to frame, tried / untried %.2f\n", files[i],
                     tried[i] / untried);
    }
    app.tooling.reload.slowFrameLimitSeconds = limit;

    // What the trial costs, and what it predicts against the frames that follow.
    const auto trialAgainstFrames = [&](const char* label) {
        const TrialResult trial = tryBuildsInUse(app, 1000.0);
        std::vector<double> drawn;
        for (int frame = 0; frame < 9; ++frame) {
            renderFrame(app);
            drawn.push_back(app.presentation.lastFrameSeconds * 1000.0);
        }
        std::fprintf(
            stderr,
            "trial of %-22s %6.0f ms   predicted %7.0f ms   frames %7.0f ms   predicted / frame %.2f\n",
            label, trial.wallSeconds * 1000.0, trial.predictedSeconds * 1000.0, median(drawn),
            trial.predictedSeconds * 1000.0 / median(drawn));
    };
    trialAgainstFrames("the shipped shaders");
    const std::string water = "assets/shaders/waterTexture.frag";
    std::ifstream in(water, std::ios::binary);
    const std::string shippedWater((std::istreambuf_iterator<char>(in)), {});
    std::string slowWater = shippedWater;
    slowWater.insert(
        slowWater.find("void main() {"),
        "float blur() {\n    float sum = 0.0;\n    for (int i = 0; i < 400; ++i) { for (int k = 0; k < 8; "
        "++k) { sum += texture(waterNormalMap, gl_FragCoord.xy * 0.001 + vec2(float(i + k)) * "
        "0.0001).r; } }\n    return sum;\n}\n");
    slowWater.insert(slowWater.rfind('}'), "    outColor.r += blur() * 1e-30;\n");
    app.tooling.reload.slowFrameLimitSeconds = 1000.0;
    std::ofstream(water, std::ios::binary | std::ios::trunc) << slowWater;
    requestReload(app.tooling.reload, ReloadRequest{false, {water}});
    while (reloadRunning(app.tooling.reload) || app.tooling.reload.queued) {
        renderFrame(app);
    }
    trialAgainstFrames("a 3,200-sample water blur");
    std::ofstream(water, std::ios::binary | std::ios::trunc) << shippedWater << "\n// shipped again\n";
    requestReload(app.tooling.reload, ReloadRequest{false, {water}});
    while (reloadRunning(app.tooling.reload) || app.tooling.reload.queued) {
        renderFrame(app);
    }
    std::ofstream(water, std::ios::binary | std::ios::trunc) << shippedWater << "\nbroken\n";
    requestReload(app.tooling.reload, ReloadRequest{false, {water}});
    while (reloadRunning(app.tooling.reload) || app.tooling.reload.queued) {
        renderFrame(app);
    }
    app.tooling.reload.slowFrameLimitSeconds = limit;

    // A good edit while another unit's file is broken goes in use as fast as one without.
    timeSaves("broken", "texture.frag");
    timeSaves("broken", "particle.comp");
    shutDown(app);
    return 0;
}

// The shader writer's loop as a person sees it: a shader file saved to the end of the first frame presented
// with the change, and the longest interval between presented frames meanwhile, against the median frame.
// Run it from a scratch copy of the project (scripts/bench --reload-against does): it edits the copy's
// shader files. Usage: reload_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FrameLoop.h"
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
    for (const char* file : {"waterTexture.frag", "texture.frag", "particle.comp"}) {
        std::vector<double> toFrame, gaps;
        for (int round = 0; round < rounds; ++round) {
            const SaveTimes times = timeSave(app, std::string("assets/shaders/") + file, ++edit);
            toFrame.push_back(times.toFrame);
            gaps.push_back(times.longestGap);
        }
        std::fprintf(stderr,
                     "save %-18s to frame %7.0f ms   longest gap %6.0f ms   gap / median frame %.2f\n", file,
                     median(toFrame), median(gaps), median(gaps) / medianFrame);
    }
    shutDown(app);
    return 0;
}

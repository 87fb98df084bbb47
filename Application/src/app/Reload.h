#pragma once
// Shader reload beside the frames. A save of a scene shader (seen by the watch) or F5 asks for a reload; the
// compiles, checks and pipeline builds run on a thread of their own while the frames go on drawing with the
// builds in use, and the new builds go in use all at once at the start of a frame. A request that arrives
// while a reload runs supersedes it: its result is dropped, and one more reload follows.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "Tarn.h"

struct Application;

struct ReloadRequest {
    bool everything = false;     // F5: every pipeline
    std::set<std::string> files; // saved scene shader files whose content changed
};

struct ReloadState {
    // The content of each scene shader file as the builds in use were made from it.
    std::map<std::string, std::string> builtContent;
    std::optional<ReloadRequest> queued;
    // The reload under way.
    std::thread worker;
    std::shared_ptr<TarnPendingReload> pending;
    std::atomic<bool> superseded{false};
    std::atomic<bool> finished{false};
    ReloadRequest running;
    std::map<std::string, std::string> runningContent; // what the files held when it started
    std::chrono::steady_clock::time_point runningSince{};
    // For the overlay: a save that changed nothing, and when.
    std::string note;
    // The last reload failed, and the files have since gone back to what the builds in use were made from:
    // its message no longer describes them.
    bool failureOutdated = false;
    std::chrono::system_clock::time_point noteAt{};
};

// Remembers what the start-up builds were made from and routes the reload key to requestReload.
void startReloads(Application& app);
// Asks for a reload; one under way is superseded.
void requestReload(Application& app, const ReloadRequest& request);
// Once per frame, before the frame is recorded: turns a settled save into a request for the files whose
// content changed, puts a finished reload's builds in use (or drops them), and starts the next one.
void updateReload(Application& app);
// Whether a reload is under way, and what it rebuilds from, for the overlay.
bool reloadRunning(const Application& app);
std::string reloadRunningText(const Application& app);
// Stops the reload under way (the program is ending): waits for the pipeline build in the driver, if any,
// and releases what it made.
void stopReloads(Application& app);
// The scene shader files (as the program names them) whose content differs from what the builds in use
// were made from; a file that cannot be read counts as changed. Fills `contents` with what was read.
std::set<std::string> changedShaderFiles(const std::map<std::string, std::string>& builtContent,
                                         std::map<std::string, std::string>& contents);

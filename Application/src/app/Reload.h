#pragma once
// Shader reload beside the frames. A save of a scene shader (seen by the watch) or F5 asks for a reload; the
// compiles, checks and pipeline builds run on a thread of their own while the frames go on drawing with the
// builds in use. At the start of a frame the new builds are tried offscreen (FrameTrial.h) and go in use
// unit by unit: each unit whose files compile, fit and draw within the bound, whatever the others do. A
// request that arrives while a reload runs supersedes it: its result is dropped, and one more reload
// follows.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StandInShaders.h"
#include "Tarn.h"

struct Application;

struct ReloadRequest {
    bool everything = false;     // F5: every pipeline
    std::set<std::string> files; // saved scene shader files whose content changed
};

// Where the reload's thread has got to; a test may hold it there (ReloadState::atStage).
enum class ReloadStage { Building, Built };

// The reload's thread, and all it shares with the thread that draws. What orders each use:
// - `pending`: filled by tarnBeginReload on the thread that draws before the thread starts (the copy of
//   everything the builds read: render passes, colour formats, layouts, device limits, the shader files'
//   contents); from then on only the reload's thread touches it, and the thread that draws reads it again
//   only after the join.
// - the scene's pending builds of each unit (held by its part of `pending`): written by the scene's build on
//   the reload's thread, read by the trial, the commit or the discard on the thread that draws after the
//   join.
// - `superseded`: set by the thread that draws, read by the reload's thread between builds (atomic).
// - `finished`: set by the reload's thread as its last step, read by the thread that draws (atomic); the join
//   that follows orders everything the thread wrote before it.
// - Outside this object, each with its own lock: the SPIR-V tarn keeps, the compiler host, the log, the
//   pipeline cache file; the pipeline cache itself is synchronised by the driver.
// The builds read nothing else of the program. The destructor stops the reload and joins its thread, so an
// exception that leaves the frame loop never leaves it running, and releases the builds it made.
struct ReloadWorker {
    std::thread thread;
    std::shared_ptr<TarnPendingReload> pending;
    std::atomic<bool> superseded{false};
    std::atomic<bool> finished{false};
    ReloadWorker() = default;
    ReloadWorker(const ReloadWorker&) = delete;
    ReloadWorker& operator=(const ReloadWorker&) = delete;
    ~ReloadWorker();
};

// Pipelines that share files reload as one unit (see tarnBeginReload). A unit whose last reload was refused
// keeps its previous builds, and its files wait, as the refused reload read them, until one of them
// changes: an edit of another unit's file does not try them again.
struct WaitingUnit {
    std::vector<std::string> files; // the scene shader files of the unit, by the program's name for them
    std::string failure;
    std::map<std::string, std::string> triedContent;
    std::chrono::system_clock::time_point at{};
};

// A reload's new builds in their first frames in the window, with the builds they replaced kept: a frame
// over the bound puts those back at once.
struct ReloadProbation {
    std::shared_ptr<TarnPendingReload> reload;
    std::map<std::string, std::string> builtBefore; // builtContent before the new builds went in use
    std::map<std::string, std::string> newContent;  // the files the new builds were made from
    std::vector<std::vector<std::string>> units;    // the files of each unit that went in use
    double boundSeconds = 0.0;
    size_t framesWatched = 0;
};
// Frames a reload's new builds draw before the builds they replaced go.
constexpr size_t probationFrames = 3;
// Frames whose device time the bound's usual frame is the median of.
constexpr size_t recentFrameCount = 60;

struct ReloadState {
    // The content of each scene shader file as the builds in use were made from it.
    std::map<std::string, std::string> builtContent;
    std::optional<ReloadRequest> queued;
    // The reload under way: what it rebuilds, what the files held when it began (read on the thread that
    // draws, before tarnBeginReload, for the scene's part), and since when.
    ReloadRequest running;
    std::map<std::string, std::string> runningContent;
    std::map<std::string, std::string> runningUnreadable; // files that could not be read, and why
    std::chrono::steady_clock::time_point runningSince{};
    // For the overlay: a save that changed nothing, and when.
    std::string note;
    std::chrono::system_clock::time_point noteAt{};
    // Units refused by their last reload, by their files' names.
    std::map<std::string, WaitingUnit> waiting;
    // The last reload that went in use: what it rebuilt, and when (for the frame timeout's message).
    ReloadRequest lastInUse;
    std::optional<std::chrono::steady_clock::time_point> lastInUseAt;
    // The trial of new builds: the setting's limit (0: untried), and the device time of the last frames.
    double slowFrameLimitSeconds = 0.0;
    std::vector<double> recentFrameSeconds;
    std::optional<ReloadProbation> probation;
    // Called on the reload's thread as it reaches each stage; empty but in tests.
    std::function<void(ReloadStage)> atStage;
    // Last, so that it is stopped before anything it refers to goes.
    std::unique_ptr<ReloadWorker> worker;
};

// The names the shader watch counts changes of, relative to the shader directory: the scene shader files'
// and the files they include, as `contents` (readSceneShaders) holds them.
std::set<std::string> shaderWatchNames(const std::map<std::string, std::string>& contents);
// Remembers what the start-up builds were made from and routes the reload key to requestReload. The files
// `standIns` covers wait, with their reasons, for a change.
void startReloads(ReloadState& reload, const SceneStandIns& standIns = {});
// The unit of `files` (drawn by stand-ins) waits with `reason` until one of them changes.
void markWaitingForChange(ReloadState& reload, const std::vector<std::string>& files,
                          const std::string& reason);
// Asks for a reload; one under way is superseded.
void requestReload(ReloadState& reload, const ReloadRequest& request);
// Once per frame, before the frame is recorded: turns a settled save (seen by the tools' shader watch) into a
// request for the files whose content changed, puts a finished reload's builds in use (or drops them), and
// starts the next one.
void updateReload(Application& app);
// After each frame in the window, with its device time: new builds on probation that made it run over
// their bound go back to the builds they replaced; after probationFrames frames within it, those go.
void watchFrameCost(Application& app, double seconds);
// The bound a new build's frame is held to: the slow frame limit, or ten times the median of the recent
// frames when that is longer; 0 when new builds go in use untried.
double slowFrameBound(const ReloadState& reload);
// Whether a reload is under way, and what it rebuilds from, for the overlay.
bool reloadRunning(const ReloadState& reload);
std::string reloadRunningText(const ReloadState& reload);
// When a reload went in use less than `withinSeconds` ago, a sentence naming what it rebuilt and how long ago
// ("The last reload, of texture.frag, went in use 0.4 s before: ..."); "" otherwise.
std::string recentReloadText(const ReloadState& reload, double withinSeconds);
// Stops the reload under way (the program is ending): waits for the pipeline build in the driver, if any,
// and releases what it made.
void stopReloads(ReloadState& reload);
// The scene shader files, by the program's name for them, that can be read now, with their contents; the
// reason each other one cannot goes into `unreadable` when given.
std::map<std::string, std::string> readSceneShaders(std::map<std::string, std::string>* unreadable = nullptr);
// The files' names without their folders, in order: "texture.vert, texture.frag".
std::string shaderFileNames(const std::vector<std::string>& files);
// The scene shader files (as the program names them) whose content differs from what the builds in use
// were made from; a file that cannot be read counts as changed. Fills `contents` with what was read.
std::set<std::string> changedShaderFiles(const std::map<std::string, std::string>& builtContent,
                                         std::map<std::string, std::string>& contents);

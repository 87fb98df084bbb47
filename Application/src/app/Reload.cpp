#include "Reload.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include "Diagnostics.h"
#include "FileInput.h"
#include "ShaderText.h"
#include "Application.h"
#include "IsolatedTasks.h"
#include "FrameTrial.h"
#include "Pipelines.h"

std::map<std::string, std::string> readSceneShaders(std::map<std::string, std::string>* unreadable) {
    std::map<std::string, std::string> contents;
    if (unreadable != nullptr) {
        unreadable->clear();
    }
    for (const SceneShaderFile& file : sceneShaderFiles) {
        std::string source;
        std::string reason;
        if (readShaderBuildInput(file.path, source, reason)) {
            contents[file.path] = std::move(source);
        } else if (unreadable != nullptr) {
            (*unreadable)[file.path] = reason;
        }
    }
    return contents;
}

ReloadWorker::~ReloadWorker() {
    if (!thread.joinable()) {
        return;
    }
    superseded = true;
    // A compile waited for gives up at once; a pipeline the driver is making is waited for.
    abandonIsolatedWaits(true);
    thread.join();
    abandonIsolatedWaits(false);
    try {
        tarnEndReload(*pending, false);
    } catch (const std::exception& error) {
        LOG_ERROR(std::string("The builds of a stopped reload could not be released: ") + error.what());
    }
}

namespace {

// The union of both requests; once either asks for everything, the file list no longer narrows the
// scope.
void merge(std::optional<ReloadRequest>& into, const ReloadRequest& request) {
    if (!into) {
        into = request;
        return;
    }
    into->everything = into->everything || request.everything;
    into->files.insert(request.files.begin(), request.files.end());
}

TarnReloadScope scopeOf(const ReloadRequest& request) {
    if (request.everything) {
        return TarnReloadScope{};
    }
    return tarnReloadScopeOf(std::vector<std::string>(request.files.begin(), request.files.end()));
}

std::string fileNames(const std::set<std::string>& files) {
    return shaderFileNames(std::vector<std::string>(files.begin(), files.end()));
}

void startNext(ReloadState& reload) {
    reload.running = *reload.queued;
    reload.queued.reset();
    reload.runningSince = std::chrono::steady_clock::now();
    // What the files hold now is what the scene's builds are made from.
    reload.runningContent = readSceneShaders(&reload.runningUnreadable);
    auto worker = std::make_unique<ReloadWorker>();
    worker->pending = tarnBeginReload(scopeOf(reload.running));
    ReloadWorker* running = worker.get();
    worker->thread = std::thread([running, atStage = reload.atStage] {
        if (atStage) {
            atStage(ReloadStage::Building);
        }
        tarnBuildReload(*running->pending, running->superseded);
        if (atStage) {
            atStage(ReloadStage::Built);
        }
        running->finished = true;
    });
    reload.worker = std::move(worker);
}

// The scene shader files among those a unit's pipelines name, compared as a reload scope compares them.
std::vector<std::string> sceneFilesOf(const TarnReloadUnit& unit) {
    const TarnReloadScope named = tarnReloadScopeOf(unit.files);
    std::vector<std::string> files;
    for (const SceneShaderFile& file : sceneShaderFiles) {
        if (named.covers(file.path)) {
            files.emplace_back(file.path);
        }
    }
    return files;
}

std::string unitKey(const std::vector<std::string>& files) {
    return fileNames(std::set<std::string>(files.begin(), files.end()));
}

// The unit's files this reload was asked to rebuild (all of them for F5): what its messages name.
std::set<std::string> askedFiles(const ReloadRequest& request, const std::vector<std::string>& unitFiles) {
    std::set<std::string> asked;
    for (const std::string& file : unitFiles) {
        if (request.everything || request.files.count(file) != 0) {
            asked.insert(file);
        }
    }
    return asked.empty() ? std::set<std::string>(unitFiles.begin(), unitFiles.end()) : asked;
}

std::string secondsText(double seconds) {
    std::ostringstream text;
    text.precision(seconds < 10.0 ? 1 : 0);
    text << std::fixed << seconds << " s";
    return text.str();
}

std::string slowBuildText(const std::set<std::string>& files, const TrialResult& trial, double bound) {
    return fileNames(files) + " would take " + (trial.reachedBound ? "more than " : "about ") +
           secondsText(trial.predictedSeconds) + " a frame (the bound is " + secondsText(bound) +
           "): " + (files.size() == 1 ? "its previous build stays" : "their previous builds stay");
}

std::string trialText(const TrialResult& trial) {
    std::ostringstream text;
    text.precision(1);
    text << std::fixed;
    for (size_t i = 0; i < trial.seconds.size(); ++i) {
        text << (i == 0 ? "" : ", ") << trial.extents[i].width << "x" << trial.extents[i].height << " in "
             << trial.seconds[i] * 1000.0 << " ms";
    }
    text << "; predicted " << trial.predictedSeconds * 1000.0 << " ms a frame";
    return text.str();
}

void wait(ReloadState& reload, const std::vector<std::string>& files, const std::string& failure,
          const std::map<std::string, std::string>& content) {
    WaitingUnit unit;
    unit.files = files;
    unit.failure = failure;
    for (const std::string& file : files) {
        if (const auto read = content.find(file); read != content.end()) {
            unit.triedContent[file] = read->second;
        }
    }
    unit.at = std::chrono::system_clock::now();
    reload.waiting[unitKey(files)] = std::move(unit);
}

void takeInUse(ReloadState& reload, const std::vector<std::string>& files,
               const std::map<std::string, std::string>& content) {
    for (const std::string& file : files) {
        const auto read = content.find(file);
        if (read != content.end()) {
            reload.builtContent[file] = read->second;
        } else {
            reload.builtContent.erase(file);
        }
    }
    reload.waiting.erase(unitKey(files));
}

double usualFrameSeconds(const ReloadState& reload) {
    std::vector<double> frames = reload.recentFrameSeconds;
    if (frames.empty()) {
        return 0.0;
    }
    std::nth_element(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(frames.size() / 2),
                     frames.end());
    return frames[frames.size() / 2];
}

// The trial of the builds in use beside their frames. What it predicts beyond what their frames take is the
// part of a prediction that comes of the trial's own way of drawing (its open blocks cost more than their
// share of the pixels, the more so the more threads the device shades on), taken off the predictions of
// new builds; and a new build is refused for its cost only when the trial also sees it far slower than the
// builds in use. Nothing before the window has drawn a frame to compare with.
struct TrialBaseline {
    double predicted = 0.0; // for the builds in use; 0 when not tried
    double overhead = 0.0;
    bool tried = false;
};
TrialBaseline trialBaseline(Application& app, double bound) {
    const double usual = usualFrameSeconds(app.tooling.reload);
    if (usual <= 0.0) {
        return {};
    }
    const TrialResult inUse = tryBuildsInUse(app, bound);
    LOG_INFO("Tried the builds in use offscreen: " + trialText(inUse) + "; their frames take " +
             std::to_string(static_cast<int>(usual * 1000.0 + 0.5)) + " ms");
    return {inUse.predictedSeconds, inUse.reachedBound ? 0.0 : std::max(0.0, inUse.predictedSeconds - usual),
            true};
}

// A new build whose trial the builds in use nearly match is not the cause of a slow frame.
constexpr double slowerThanInUse = 2.0;

// The trial's prediction with the part that comes of the trial's own way of drawing taken off.
TrialResult withoutOverhead(TrialResult trial, const TrialBaseline& baseline) {
    if (!trial.reachedBound) {
        trial.predictedSeconds = std::max(0.0, trial.predictedSeconds - baseline.overhead);
    }
    return trial;
}

bool tooSlow(const TrialResult& trial, double bound, const TrialBaseline& baseline) {
    const bool slowerThanTheBuildsInUse =
        baseline.predicted <= 0.0 || trial.predictedSeconds > slowerThanInUse * baseline.predicted;
    return withoutOverhead(trial, baseline).predictedSeconds > bound &&
           (trial.reachedBound || slowerThanTheBuildsInUse);
}

// The trial of `units` (the last one new). A refusal that rests on a prediction alone is tried once more,
// with the builds in use beside it: on a busy machine one trial of each can differ by far more than the
// builds do, since the prediction grows a difference of two short draws 64 times. The new build keeps its
// quicker trial and the builds in use their slower one, so only a build slow in both rounds is refused; one
// the trials misjudge still meets the frames' own watch after the swap.
// The builds in use are tried only for a new build whose own trial predicts more than the bound: one within
// it goes in use whatever they would take, and a trial costs about a frame of drawing, during which no frame
// is presented.
TrialResult tryUnit(Application& app, const TarnPendingReload& pending, const std::vector<size_t>& units,
                    double bound, TrialBaseline& baseline, const std::set<std::string>& asked) {
    TrialResult trial = tryReloadedBuilds(app, pending, units, bound);
    LOG_INFO("Tried " + fileNames(asked) + " offscreen: " + trialText(trial));
    if (trial.predictedSeconds <= bound || trial.reachedBound) {
        return trial;
    }
    if (!baseline.tried) {
        baseline = trialBaseline(app, bound);
        baseline.tried = true;
    }
    if (tooSlow(trial, bound, baseline) && baseline.predicted > 0.0) {
        const TrialBaseline again = trialBaseline(app, bound);
        baseline.predicted = std::max(baseline.predicted, again.predicted);
        baseline.overhead = std::max(baseline.overhead, again.overhead);
        TrialResult second = tryReloadedBuilds(app, pending, units, bound);
        LOG_INFO("Tried " + fileNames(asked) + " offscreen again: " + trialText(second));
        if (!second.reachedBound && second.predictedSeconds < trial.predictedSeconds) {
            trial = second;
        }
    }
    return trial;
}

// The units that failed to build from files that have changed since the reload read them: a save seen as
// soon as one write of it ended may have been read half written. Their failure is not the writer's; they
// are built again from the files as they are now. Their changed files go into `changed`.
std::vector<size_t> changedWhileBuilt(const ReloadState& reload, const std::vector<TarnReloadUnit>& units,
                                      std::set<std::string>& changed) {
    const std::map<std::string, std::string> now = readSceneShaders();
    std::vector<size_t> dropped;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].built) {
            continue;
        }
        bool differs = false;
        for (const std::string& file : sceneFilesOf(units[i])) {
            const auto read = reload.runningContent.find(file);
            const auto current = now.find(file);
            if (current != now.end() &&
                (read == reload.runningContent.end() || read->second != current->second)) {
                changed.insert(file);
                differs = true;
            }
        }
        if (differs) {
            dropped.push_back(i);
        }
    }
    return dropped;
}

// The builds on probation drew their frames within the bound: the ones they replaced go.
void settleProbation(ReloadState& reload) {
    if (reload.probation) {
        tarnSettleReload(*reload.probation->reload);
        reload.probation.reset();
    }
}

// Between frames: each unit of the finished reload that was built is tried, and goes in use or waits.
void finishRunning(Application& app) {
    ReloadState& reload = app.tooling.reload;
    const std::unique_ptr<ReloadWorker> worker = std::move(reload.worker);
    worker->thread.join();
    std::set<std::string> changedMeanwhile;
    if (worker->superseded) {
        tarnEndReload(*worker->pending, false);
    } else {
        settleProbation(reload);
        const std::vector<TarnReloadUnit> units = tarnReloadUnits(*worker->pending);
        const double bound = slowFrameBound(reload);
        std::vector<std::string> refusals(units.size());
        std::vector<size_t> accepted;
        TrialBaseline baseline;
        for (size_t i = 0; i < units.size() && bound > 0.0; ++i) {
            if (!units[i].built) {
                continue;
            }
            accepted.push_back(i);
            const std::set<std::string> asked = askedFiles(reload.running, sceneFilesOf(units[i]));
            const TrialResult trial = tryUnit(app, *worker->pending, accepted, bound, baseline, asked);
            if (tooSlow(trial, bound, baseline)) {
                refusals[i] = slowBuildText(asked, withoutOverhead(trial, baseline), bound);
                accepted.pop_back();
            }
        }
        app.scene.candidateWorkgroupCounts.clear();
        const std::map<std::string, std::string> builtBefore = reload.builtContent;
        const std::vector<size_t> dropped = changedWhileBuilt(reload, units, changedMeanwhile);
        tarnEndReload(*worker->pending, true, refusals, bound > 0.0, dropped);
        ReloadProbation probation{worker->pending, builtBefore, reload.runningContent, {}, bound, 0};
        for (size_t i = 0; i < units.size(); ++i) {
            const std::vector<std::string> files = sceneFilesOf(units[i]);
            if (units[i].built && refusals[i].empty()) {
                takeInUse(reload, files, reload.runningContent);
                probation.units.push_back(files);
            } else if (std::find(dropped.begin(), dropped.end(), i) != dropped.end()) {
                continue;
            } else {
                wait(reload, files, refusals[i].empty() ? units[i].failure : refusals[i],
                     reload.runningContent);
            }
        }
        if (!probation.units.empty()) {
            reload.lastInUse = reload.running;
            reload.lastInUseAt = std::chrono::steady_clock::now();
            if (bound > 0.0) {
                reload.probation = std::move(probation);
            }
        }
    }
    reload.running = {};
    reload.runningContent.clear();
    reload.runningUnreadable.clear();
    if (!changedMeanwhile.empty()) {
        requestReload(reload, ReloadRequest{false, changedMeanwhile});
    }
}

bool underWay(const ReloadState& reload) {
    return reload.worker != nullptr;
}

// Files that changed but wait, as they are, behind the refusal of their unit: trying them again would only
// refuse them again.
void dropWaitingFiles(const ReloadState& reload, const std::map<std::string, std::string>& contents,
                      std::set<std::string>& changed) {
    for (const auto& entry : reload.waiting) {
        const WaitingUnit& unit = entry.second;
        const bool unchanged =
            std::all_of(unit.files.begin(), unit.files.end(), [&](const std::string& file) {
                const auto tried = unit.triedContent.find(file);
                const auto now = contents.find(file);
                return tried != unit.triedContent.end() && now != contents.end() &&
                       tried->second == now->second;
            });
        if (unchanged) {
            for (const std::string& file : unit.files) {
                changed.erase(file);
            }
        }
    }
}

// A unit whose files are all back to what its builds in use were made from no longer waits.
void forgetMendedUnits(ReloadState& reload, const std::map<std::string, std::string>& contents) {
    std::erase_if(reload.waiting, [&](const auto& entry) {
        const WaitingUnit& unit = entry.second;
        return std::all_of(unit.files.begin(), unit.files.end(), [&](const std::string& file) {
            const auto built = reload.builtContent.find(file);
            const auto now = contents.find(file);
            return built != reload.builtContent.end() && now != contents.end() &&
                   built->second == now->second;
        });
    });
}

} // namespace

std::string shaderFileNames(const std::vector<std::string>& files) {
    std::string text;
    for (const std::string& file : files) {
        text += (text.empty() ? "" : ", ") + utf8FromPath(pathFromUtf8(file).filename());
    }
    return text;
}

std::set<std::string> changedShaderFiles(const std::map<std::string, std::string>& builtContent,
                                         std::map<std::string, std::string>& contents) {
    contents = readSceneShaders();
    std::set<std::string> changed;
    for (const SceneShaderFile& file : sceneShaderFiles) {
        const auto built = builtContent.find(file.path);
        const auto now = contents.find(file.path);
        if (built == builtContent.end() || now == contents.end() || built->second != now->second) {
            changed.insert(file.path);
        }
    }
    return changed;
}

std::set<std::string> shaderWatchNames(const std::map<std::string, std::string>& contents) {
    std::set<std::string> names;
    for (const SceneShaderFile& file : sceneShaderFiles) {
        const std::filesystem::path folder = pathFromUtf8(file.path).parent_path();
        names.insert(utf8FromPath(pathFromUtf8(file.path).filename()));
        const auto read = contents.find(file.path);
        if (read == contents.end()) {
            continue;
        }
        for (const std::string& included : shaderIncludePaths(read->second)) {
            names.insert(pathFromUtf8(included).lexically_relative(folder).generic_string());
        }
    }
    return names;
}

void startReloads(ReloadState& reload, const SceneStandIns& standIns) {
    reload.builtContent = readSceneShaders();
    for (const SceneStandIns::Failure& failure : standIns.failures) {
        markWaitingForChange(reload, failure.files, failure.reason);
    }
    tarnSetReloadRequestHandler([&reload] { requestReload(reload, ReloadRequest{true, {}}); });
}

void markWaitingForChange(ReloadState& reload, const std::vector<std::string>& files,
                          const std::string& reason) {
    const std::map<std::string, std::string> contents = readSceneShaders();
    wait(reload, files, reason, contents);
    // No build in use was made from these files as they are: any change of them is built.
    for (const std::string& file : files) {
        reload.builtContent.erase(file);
    }
}

void requestReload(ReloadState& reload, const ReloadRequest& request) {
    const bool withinRunning =
        reload.running.everything ||
        (!request.everything && std::includes(reload.running.files.begin(), reload.running.files.end(),
                                              request.files.begin(), request.files.end()));
    if (underWay(reload) && !reload.worker->superseded && withinRunning &&
        readSceneShaders() == reload.runningContent) {
        return; // the reload under way builds just this, from the files as they are
    }
    if (underWay(reload) && !reload.worker->superseded) {
        // The reload under way will not be used: the next one takes its files too.
        reload.worker->superseded = true;
        merge(reload.queued, reload.running);
    }
    merge(reload.queued, request);
}

void updateReload(Application& app) {
    ReloadState& reload = app.tooling.reload;
    if (shaderFilesSaved(app.tooling.shaderWatch)) {
        std::map<std::string, std::string> contents;
        std::set<std::string> changed = changedShaderFiles(reload.builtContent, contents);
        setShaderWatchNames(app.tooling.shaderWatch, shaderWatchNames(contents));
        const size_t waitedBefore = reload.waiting.size();
        forgetMendedUnits(reload, contents);
        dropWaitingFiles(reload, contents, changed);
        if (changed.empty()) {
            reload.note = reload.waiting.size() < waitedBefore
                              ? "A save put files back as the builds in use were made from them"
                              : "A save left every shader as it was: nothing rebuilt";
            reload.noteAt = std::chrono::system_clock::now();
            LOG_INFO(reload.note);
        } else {
            reload.note.clear();
            requestReload(reload, ReloadRequest{false, changed});
        }
    }
    if (underWay(reload) && reload.worker->finished) {
        finishRunning(app);
    }
    if (!underWay(reload) && reload.queued) {
        startNext(reload);
    }
}

double slowFrameBound(const ReloadState& reload) {
    if (reload.slowFrameLimitSeconds <= 0.0) {
        return 0.0;
    }
    return std::max(reload.slowFrameLimitSeconds, 10.0 * usualFrameSeconds(reload));
}

void watchFrameCost(Application& app, double seconds) {
    ReloadState& reload = app.tooling.reload;
    if (reload.probation) {
        ReloadProbation& probation = *reload.probation;
        if (seconds > probation.boundSeconds) {
            std::set<std::string> files;
            for (const std::vector<std::string>& unit : probation.units) {
                const std::set<std::string> asked = askedFiles(reload.lastInUse, unit);
                files.insert(asked.begin(), asked.end());
            }
            const std::string why =
                fileNames(files) + " made a frame take " + secondsText(seconds) + " (the bound is " +
                secondsText(probation.boundSeconds) +
                "): " + (files.size() == 1 ? "its previous build is back" : "their previous builds are back");
            tarnRevertReload(*probation.reload, why);
            reload.builtContent = probation.builtBefore;
            for (const std::vector<std::string>& unit : probation.units) {
                wait(reload, unit, why, probation.newContent);
            }
            reload.lastInUseAt.reset();
            reload.probation.reset();
            return; // a frame of the reverted builds says nothing of the usual frame
        }
        if (++probation.framesWatched >= probationFrames) {
            settleProbation(reload);
        }
    }
    if (reload.recentFrameSeconds.size() == recentFrameCount) {
        reload.recentFrameSeconds.erase(reload.recentFrameSeconds.begin());
    }
    reload.recentFrameSeconds.push_back(seconds);
}

bool reloadRunning(const ReloadState& reload) {
    return underWay(reload);
}

std::string reloadRunningText(const ReloadState& reload) {
    std::ostringstream text;
    text.precision(1);
    text << std::fixed << "Reloading "
         << (reload.running.everything ? std::string("every pipeline (F5)") : fileNames(reload.running.files))
         << ": "
         << std::chrono::duration<double>(std::chrono::steady_clock::now() - reload.runningSince).count()
         << " s so far";
    if (reload.queued) {
        text << "; another follows";
    }
    return text.str();
}

std::string recentReloadText(const ReloadState& reload, double withinSeconds) {
    if (!reload.lastInUseAt) {
        return "";
    }
    const double ago =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - *reload.lastInUseAt).count();
    if (ago >= withinSeconds) {
        return "";
    }
    std::ostringstream text;
    text.precision(1);
    text << std::fixed << "The last reload, of "
         << (reload.lastInUse.everything ? std::string("every pipeline (F5)")
                                         : fileNames(reload.lastInUse.files))
         << ", went in use " << ago << " s before: its shaders are the likeliest cause.";
    return text.str();
}

void stopReloads(ReloadState& reload) {
    tarnSetReloadRequestHandler(nullptr);
    reload.queued.reset();
    reload.worker.reset();
    settleProbation(reload);
}

#include "Reload.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include "Diagnostics.h"
#include "FileInput.h"
#include "Application.h"
#include "IsolatedTasks.h"
#include "Pipelines.h"

std::map<std::string, std::string> readSceneShaders(std::map<std::string, std::string>* unreadable) {
    std::map<std::string, std::string> contents;
    if (unreadable != nullptr) {
        unreadable->clear();
    }
    for (const SceneShaderFile& file : sceneShaderFiles) {
        std::string source;
        std::string reason;
        if (readRegularFile(file.path, maxShaderFileBytes, source, reason)) {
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
    std::string text;
    for (const std::string& file : files) {
        text += (text.empty() ? "" : ", ") + utf8FromPath(pathFromUtf8(file).filename());
    }
    return text;
}

void startNext(ReloadState& reload) {
    reload.running = *reload.queued;
    reload.queued.reset();
    reload.runningSince = std::chrono::steady_clock::now();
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

// Between frames: the finished reload's builds go in use, or are released when superseded or failed.
void finishRunning(ReloadState& reload) {
    const std::unique_ptr<ReloadWorker> worker = std::move(reload.worker);
    worker->thread.join();
    const bool use = !worker->superseded;
    tarnEndReload(*worker->pending, use);
    reload.failureOutdated = false;
    if (use && tarnLastReload().succeeded) {
        reload.lastInUse = reload.running;
        reload.lastInUseAt = std::chrono::steady_clock::now();
        for (const SceneShaderFile& file : sceneShaderFiles) {
            if (!reload.running.everything && reload.running.files.count(file.path) == 0) {
                continue;
            }
            const auto read = reload.runningContent.find(file.path);
            if (read != reload.runningContent.end()) {
                reload.builtContent[file.path] = read->second;
            } else {
                reload.builtContent.erase(file.path);
            }
        }
    }
    reload.running = {};
    reload.runningContent.clear();
    reload.runningUnreadable.clear();
}

bool underWay(const ReloadState& reload) {
    return reload.worker != nullptr;
}

} // namespace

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

void startReloads(ReloadState& reload) {
    reload.builtContent = readSceneShaders();
    tarnSetReloadRequestHandler([&reload] { requestReload(reload, ReloadRequest{true, {}}); });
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

void updateReload(Tooling& tooling) {
    ReloadState& reload = tooling.reload;
    if (shaderFilesSaved(tooling.shaderWatch)) {
        std::map<std::string, std::string> contents;
        const std::set<std::string> changed = changedShaderFiles(reload.builtContent, contents);
        if (changed.empty()) {
            reload.note = "A save left every shader as it was: nothing rebuilt";
            reload.noteAt = std::chrono::system_clock::now();
            reload.failureOutdated = tarnLastReload().attempted && !tarnLastReload().succeeded;
            LOG_INFO(reload.note);
        } else {
            reload.note.clear();
            requestReload(reload, ReloadRequest{false, changed});
        }
    }
    if (underWay(reload) && reload.worker->finished) {
        finishRunning(reload);
    }
    if (!underWay(reload) && reload.queued) {
        startNext(reload);
    }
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
}

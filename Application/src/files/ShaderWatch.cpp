/*
 * Turns the changes a system module reports into one answer per save. The state lives in
 * ShaderWatch: a null system turns polling off for good, while a cleared directoryWatched makes
 * each poll try the directory again. Polling never sleeps; it compares stored times with the
 * current one.
 */
#include "ShaderWatch.h"

#include <algorithm>

#include "Diagnostics.h"

// ShaderWatchSystem is incomplete here, so the module that defines it must delete it.
void ShaderWatchSystemRelease::operator()(ShaderWatchSystem* system) const {
    closeShaderWatchSystem(system);
}

ShaderWatch startShaderWatch(const std::string& directory, std::set<std::string> names) {
    ShaderWatch watch;
    watch.directory = directory;
    watch.names = std::move(names);
    std::string reason;
    watch.system.reset(openShaderWatchSystem(reason));
    if (watch.system == nullptr) {
        LOG_WARNING("Shader files are not watched: " + reason);
        return watch;
    }
    watch.directoryWatched = watchShaderDirectory(watch, reason);
    if (!watch.directoryWatched) {
        LOG_WARNING("Shader files in [" + directory + "] are not watched: " + reason +
                    "; they are watched once the directory can be");
    }
    return watch;
}

bool shaderFilesSaved(ShaderWatch& watch) {
    if (watch.system == nullptr) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    ShaderChange change = watch.directoryWatched ? readShaderChanges(watch) : ShaderChange::None;
    // Reading may just have cleared directoryWatched, so a replaced directory can be picked up
    // within the same call.
    if (!watch.directoryWatched) {
        std::string reason;
        if (watchShaderDirectory(watch, reason)) {
            watch.directoryWatched = true;
            LOG_INFO("Shader files in [" + watch.directory + "] are watched again");
            // The files that came back may differ from the builds in use, and may still be arriving.
            change = std::max(change, ShaderChange::Partial);
        }
    }
    // Clearing saving here keeps earlier partial changes of this save from causing a second
    // reload.
    if (change == ShaderChange::Finished) {
        watch.saving = false;
        return true;
    }
    if (change == ShaderChange::Partial) {
        if (!watch.saving) {
            watch.firstChange = now;
        }
        watch.saving = true;
        watch.lastChange = now;
    }
    // Changes at 0 and 60 ms give true from 160 ms; changes every 50 ms give true at 2000 ms.
    if (!watch.saving ||
        (now - watch.lastChange < shaderWatchQuietTime && now - watch.firstChange < shaderWatchLongestWait)) {
        return false;
    }
    watch.saving = false;
    return true;
}

void setShaderWatchNames(ShaderWatch& watch, std::set<std::string> names) {
    if (names == watch.names) {
        return;
    }
    watch.names = std::move(names);
    // Without a watched directory, storing the names is enough: watchShaderDirectory applies them
    // when it succeeds.
    if (watch.system != nullptr && watch.directoryWatched) {
        watchShaderNames(watch);
    }
}

void stopShaderWatch(ShaderWatch& watch) {
    watch.system.reset();
    watch.directoryWatched = false;
}

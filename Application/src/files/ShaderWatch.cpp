#include "ShaderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Diagnostics.h"

namespace {

// Written and closed, or moved into place; a file deleted on the way also counts (the reload then fails).
constexpr uint32_t fileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE;

void forgetWatches(ShaderWatch& watch) {
    for (const auto& entry : watch.watched) {
        inotify_rm_watch(watch.fd, entry.first);
    }
    watch.watched.clear();
    watch.directoryWatch = -1;
}

// Watches the directory, and where a watched file is a symbolic link, its target's directory too. False
// (with the reason in `reason`) when the directory cannot be watched.
bool addWatches(ShaderWatch& watch, std::string& reason) {
    forgetWatches(watch);
    const int directoryWatch = inotify_add_watch(watch.fd, watch.directory.c_str(), fileEvents);
    if (directoryWatch < 0) {
        reason = std::strerror(errno);
        return false;
    }
    watch.directoryWatch = directoryWatch;
    watch.watched[directoryWatch] = watch.names;
    namespace fs = std::filesystem;
    for (const std::string& name : watch.names) {
        std::error_code error;
        const fs::path link = fs::path(watch.directory) / name;
        if (!fs::is_symlink(link, error)) {
            continue;
        }
        const fs::path target = fs::weakly_canonical(link, error);
        if (error) {
            continue;
        }
        const int targetWatch = inotify_add_watch(watch.fd, target.parent_path().c_str(), fileEvents);
        if (targetWatch >= 0) {
            watch.watched[targetWatch].insert(target.filename().string());
        }
    }
    return true;
}

// Reads the events waiting; true when one of them is about a watched file. Notes a directory that is gone.
bool readChanges(ShaderWatch& watch) {
    bool changed = false;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = read(watch.fd, buffer, sizeof buffer);
        if (length <= 0) {
            return changed; // EAGAIN: nothing more for now
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_IGNORED) && event->wd == watch.directoryWatch) {
                forgetWatches(watch);
                LOG_WARNING(
                    "Shader files in [" + watch.directory +
                    "] are not watched: the directory is gone; they are watched again when it returns");
                changed = true;
                continue;
            }
            const auto names = watch.watched.find(event->wd);
            changed = changed || (event->len > 0 && names != watch.watched.end() &&
                                  names->second.count(event->name) != 0);
        }
    }
}

} // namespace

ShaderWatch startShaderWatch(const std::string& directory, std::set<std::string> names) {
    ShaderWatch watch;
    watch.directory = directory;
    watch.names = std::move(names);
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd < 0) {
        LOG_WARNING(std::string("Shader files are not watched: ") + std::strerror(errno));
        return watch;
    }
    std::string reason;
    if (!addWatches(watch, reason)) {
        LOG_WARNING("Shader files in [" + directory + "] are not watched: " + reason +
                    "; they are watched once the directory can be");
    }
    return watch;
}

bool shaderFilesSaved(ShaderWatch& watch) {
    if (watch.fd < 0) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    bool changed = readChanges(watch);
    if (watch.directoryWatch < 0) {
        std::string reason;
        if (addWatches(watch, reason)) {
            LOG_INFO("Shader files in [" + watch.directory + "] are watched again");
            changed = true; // the files that came back may differ from the builds in use
        }
    }
    if (changed) {
        if (!watch.saving) {
            watch.firstChange = now;
        }
        watch.saving = true;
        watch.lastChange = now;
    }
    if (!watch.saving ||
        (now - watch.lastChange < shaderWatchQuietTime && now - watch.firstChange < shaderWatchLongestWait)) {
        return false;
    }
    watch.saving = false;
    return true;
}

void stopShaderWatch(ShaderWatch& watch) {
    if (watch.fd >= 0) {
        close(watch.fd);
    }
    watch.fd = -1;
    watch.watched.clear();
    watch.directoryWatch = -1;
}

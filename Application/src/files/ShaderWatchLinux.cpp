// The shader watch on Linux: inotify, told of files written and closed, moved into place or deleted.
#include "ShaderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "Diagnostics.h"

struct ShaderWatchSystem {
    int fd = -1;
    int directoryWatch = -1; // the shader directory's watch
    // Each watch and the names of the files in its directory whose changes count: the shader directory's,
    // and those of the directories that symbolic links among the files point into.
    std::map<int, std::set<std::string>> watched;
};

namespace {

// Written and closed, or moved into place; a file deleted on the way also counts (the reload then fails).
constexpr uint32_t fileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE;

void forgetWatches(ShaderWatchSystem& system) {
    for (const auto& entry : system.watched) {
        inotify_rm_watch(system.fd, entry.first);
    }
    system.watched.clear();
    system.directoryWatch = -1;
}

} // namespace

ShaderWatchSystem* openShaderWatchSystem(std::string& reason) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    return new ShaderWatchSystem{fd, -1, {}};
}

// Watches the directory, and where a watched file is a symbolic link, its target's directory too.
bool watchShaderDirectory(ShaderWatch& watch, std::string& reason) {
    ShaderWatchSystem& system = *watch.system;
    forgetWatches(system);
    const int directoryWatch = inotify_add_watch(system.fd, watch.directory.c_str(), fileEvents);
    if (directoryWatch < 0) {
        reason = std::strerror(errno);
        return false;
    }
    system.directoryWatch = directoryWatch;
    system.watched[directoryWatch] = watch.names;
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
        const int targetWatch = inotify_add_watch(system.fd, target.parent_path().c_str(), fileEvents);
        if (targetWatch >= 0) {
            system.watched[targetWatch].insert(target.filename().string());
        }
    }
    return true;
}

bool readShaderChanges(ShaderWatch& watch) {
    ShaderWatchSystem& system = *watch.system;
    bool changed = false;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = read(system.fd, buffer, sizeof buffer);
        if (length <= 0) {
            return changed; // EAGAIN: nothing more for now
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_IGNORED) && event->wd == system.directoryWatch) {
                forgetWatches(system);
                watch.directoryWatched = false;
                LOG_WARNING(
                    "Shader files in [" + watch.directory +
                    "] are not watched: the directory is gone; they are watched again when it returns");
                changed = true;
                continue;
            }
            const auto names = system.watched.find(event->wd);
            changed = changed || (event->len > 0 && names != system.watched.end() &&
                                  names->second.count(event->name) != 0);
        }
    }
}

void closeShaderWatchSystem(ShaderWatchSystem* system) {
    close(system->fd);
    delete system;
}

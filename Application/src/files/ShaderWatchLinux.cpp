// The shader watch on Linux: inotify, told of files written and closed, moved or linked into place, or
// deleted. A close after writing, a rename and a new link each end a save, so such a change is reported at
// once; a deletion may be the first step of a save, so it waits for the quiet time.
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
    // those of its folders that hold included files, and those of the directories that symbolic links among
    // the files point into.
    std::map<int, std::set<std::string>> watched;
};

namespace {

// Written and closed, or moved into place; a new entry (a link made in place); a file deleted on the way
// (the reload then fails, or the save goes on).
constexpr uint32_t fileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE;
// The shader directory itself moved away (renamed to a backup, say) or deleted.
constexpr uint32_t directoryEvents = fileEvents | IN_MOVE_SELF | IN_DELETE_SELF;

void forgetWatch(ShaderWatchSystem& system, int watchDescriptor) {
    inotify_rm_watch(system.fd, watchDescriptor);
    system.watched.erase(watchDescriptor);
}

void forgetWatches(ShaderWatchSystem& system) {
    while (!system.watched.empty()) {
        forgetWatch(system, system.watched.begin()->first);
    }
    system.directoryWatch = -1;
}

// A directory watched twice has one watch (the shader directory too, when a link points into it): the
// events are added to it, never put in place of its own.
void addWatch(ShaderWatchSystem& system, const std::filesystem::path& directory, const std::string& name) {
    const int watchDescriptor = inotify_add_watch(system.fd, directory.c_str(), fileEvents | IN_MASK_ADD);
    if (watchDescriptor >= 0) {
        system.watched[watchDescriptor].insert(name);
    }
}

// The watches beside the directory's own: where a watched file is a link, its target's directory; where it
// lies in a folder of the directory, that folder. Made again whenever a watched file is replaced, so that a
// file that becomes a link, changes its target or stops being one is watched where it now is.
void watchWhereTheFilesAre(ShaderWatch& watch) {
    ShaderWatchSystem& system = *watch.system;
    for (auto entry = system.watched.begin(); entry != system.watched.end();) {
        const int watchDescriptor = entry->first;
        ++entry;
        if (watchDescriptor != system.directoryWatch) {
            forgetWatch(system, watchDescriptor);
        }
    }
    namespace fs = std::filesystem;
    std::set<std::string>& own = system.watched[system.directoryWatch];
    own.clear();
    for (const std::string& name : watch.names) {
        if (!fs::path(name).has_parent_path()) {
            own.insert(name);
        }
    }
    for (const std::string& name : watch.names) {
        std::error_code error;
        const fs::path file = fs::path(watch.directory) / name;
        if (fs::path(name).has_parent_path()) {
            addWatch(system, file.parent_path(), file.filename().string());
        }
        if (!fs::is_symlink(file, error)) {
            continue;
        }
        const fs::path target = fs::weakly_canonical(file, error);
        if (!error) {
            addWatch(system, target.parent_path(), target.filename().string());
        }
    }
}

bool isLink(const ShaderWatch& watch, const std::string& name) {
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::path(watch.directory) / name, error);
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

void watchShaderNames(ShaderWatch& watch) {
    watchWhereTheFilesAre(watch);
}

bool watchShaderDirectory(ShaderWatch& watch, std::string& reason) {
    ShaderWatchSystem& system = *watch.system;
    forgetWatches(system);
    const int directoryWatch = inotify_add_watch(system.fd, watch.directory.c_str(), directoryEvents);
    if (directoryWatch < 0) {
        reason = std::strerror(errno);
        return false;
    }
    system.directoryWatch = directoryWatch;
    watchWhereTheFilesAre(watch);
    return true;
}

ShaderChange readShaderChanges(ShaderWatch& watch) {
    ShaderWatchSystem& system = *watch.system;
    ShaderChange change = ShaderChange::None;
    bool replaced = false; // a watched file of the directory was replaced: it may be a link now, or no longer
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = read(system.fd, buffer, sizeof buffer);
        if (length <= 0) {
            break; // EAGAIN: nothing more for now
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const bool directoryLeft = (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) != 0;
            if (directoryLeft && event->wd == system.directoryWatch) {
                forgetWatches(system);
                watch.directoryWatched = false;
                LOG_WARNING("Shader files in [" + watch.directory + "] are not watched: the directory " +
                            ((event->mask & IN_MOVE_SELF) != 0 ? "was moved away" : "is gone") +
                            "; they are watched again when one is there again");
                return ShaderChange::Partial;
            }
            const auto names = system.watched.find(event->wd);
            if (event->len == 0 || names == system.watched.end() || names->second.count(event->name) == 0) {
                continue;
            }
            const bool fromDirectory = event->wd == system.directoryWatch;
            replaced = replaced || (fromDirectory && (event->mask & (IN_MOVED_TO | IN_CREATE | IN_DELETE)));
            // A file made in place is written next (and closed), unless it is a link, which is whole at once.
            const bool finished = (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0 ||
                                  ((event->mask & IN_CREATE) != 0 && isLink(watch, event->name));
            if (finished) {
                change = ShaderChange::Finished;
            } else if ((event->mask & IN_DELETE) != 0 && change == ShaderChange::None) {
                change = ShaderChange::Partial;
            }
        }
    }
    if (replaced) {
        watchWhereTheFilesAre(watch);
    }
    return change;
}

void closeShaderWatchSystem(ShaderWatchSystem* system) {
    close(system->fd);
    delete system;
}

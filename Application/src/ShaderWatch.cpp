/*
 * Turns inotify events from one directory into a single "saved" signal per burst of changes. The
 * caller starts a watch, polls shaderFilesSaved repeatedly and finally stops it; all state lives
 * in the ShaderWatch, where fd -1 makes polling and stopping do nothing.
 */
#include "ShaderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Diagnostics.h"

namespace {

// Reads the events waiting; true when one of them is about a watched file.
bool readChanges(const ShaderWatch& watch) {
    bool changed = false;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = read(watch.fd, buffer, sizeof buffer);
        if (length <= 0) {
            return changed; // EAGAIN: nothing more for now
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Names arrive without a directory, so the set must hold bare file names. An event
            // with len 0 carries no name to compare.
            changed = changed || (event->len > 0 && watch.names.count(event->name) != 0);
            // Events vary in size: len covers the name with its padding, and the next header
            // follows directly.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace

ShaderWatch startShaderWatch(const std::string& directory, std::set<std::string> names) {
    ShaderWatch watch;
    watch.names = std::move(names);
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd < 0) {
        LOG_WARNING(std::string("Shader files are not watched: ") + std::strerror(errno));
        return watch;
    }
    // Written and closed, or moved into place; a file deleted on the way also counts (the reload then fails).
    if (inotify_add_watch(watch.fd, directory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0) {
        // Logged before close, which could overwrite errno.
        LOG_WARNING("Shader files in [" + directory + "] are not watched: " + std::strerror(errno));
        close(watch.fd);
        watch.fd = -1;
    }
    return watch;
}

bool shaderFilesSaved(ShaderWatch& watch) {
    if (watch.fd < 0) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (readChanges(watch)) {
        if (!watch.saving) {
            // Set only at the start of a burst, so the longest wait is measured from there and
            // steady writing cannot postpone the signal forever.
            watch.firstChange = now;
        }
        watch.saving = true;
        watch.lastChange = now;
    }
    // With a quiet time of 250 ms, changes noticed at 0 and 100 ms give true at the first poll
    // from 350 ms on, unless the longest wait ends sooner.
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
    // Makes a second stop harmless, since the number could by then belong to another open file.
    watch.fd = -1;
}

#include "ShaderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Diagnostics.h"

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
        LOG_WARNING("Shader files in [" + directory + "] are not watched: " + std::strerror(errno));
        close(watch.fd);
        watch.fd = -1;
    }
    return watch;
}

bool shaderFilesSettled(ShaderWatch& watch, std::chrono::steady_clock::time_point now) {
    if (watch.fd < 0) {
        return false;
    }
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = read(watch.fd, buffer, sizeof buffer);
        if (length <= 0) {
            break; // EAGAIN: nothing more for now
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if (event->len > 0 && watch.names.count(event->name) != 0) {
                watch.changed = true;
                watch.lastChange = now;
            }
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (watch.changed && now - watch.lastChange >= shaderWatchQuietTime) {
        watch.changed = false;
        return true;
    }
    return false;
}

void stopShaderWatch(ShaderWatch& watch) {
    if (watch.fd >= 0) {
        close(watch.fd);
    }
    watch.fd = -1;
}

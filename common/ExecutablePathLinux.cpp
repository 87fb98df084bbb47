// The executable's path on Linux: the link /proc/self/exe, read with readlink(2).
#include "ExecutablePath.h"

#include <unistd.h>

#include <string>

std::filesystem::path runningExecutablePath() {
    // readlink cuts the path to the buffer without saying so: a full buffer is read again twice as large.
    for (size_t size = 256; size <= (size_t{1} << 20); size *= 2) {
        std::string buffer(size, '\0');
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) {
            return {};
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
    }
    return {};
}

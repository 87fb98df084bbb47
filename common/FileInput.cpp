#include "FileInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

namespace {

// Reads the regular file at `path`: all of it when it holds at most `maxBytes`, or only its first
// `prefixBytes` when `prefixOnly`.
bool readFile(const std::string& path, size_t maxBytes, bool prefixOnly, size_t prefixBytes,
              std::string& contents, std::string& reason) {
    contents.clear();
    // Non-blocking, so that opening a FIFO returns at once; fstat then turns it away.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        reason = std::string("it cannot be opened (") + std::strerror(errno) + ")";
        return false;
    }
    struct stat status {};
    bool ok = false;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = "it is not a regular file";
    } else if (!prefixOnly && static_cast<unsigned long long>(status.st_size) > maxBytes) {
        reason = "it is larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        const size_t fileSize = static_cast<size_t>(status.st_size);
        contents.resize(prefixOnly ? std::min(prefixBytes, fileSize) : fileSize);
        size_t done = 0;
        ok = true;
        while (done < contents.size()) {
            const ssize_t got = ::read(descriptor, contents.data() + done, contents.size() - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // A file that shrank while being read is taken as read so far; a failing read is an error.
                if (got < 0) {
                    reason = std::string("it cannot be read (") + std::strerror(errno) + ")";
                    ok = false;
                }
                contents.resize(done);
                break;
            }
            done += static_cast<size_t>(got);
        }
    }
    ::close(descriptor);
    if (!ok) {
        contents.clear();
    }
    return ok;
}

} // namespace

bool readRegularFile(const std::string& path, size_t maxBytes, std::string& contents, std::string& reason) {
    return readFile(path, maxBytes, false, 0, contents, reason);
}

bool readRegularFileStart(const std::string& path, size_t count, std::string& contents, std::string& reason) {
    return readFile(path, 0, true, count, contents, reason);
}

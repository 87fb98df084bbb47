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

// Reads the regular file at `path` into `contents`: the whole file, refused when larger than `limit`, or
// (`wholeFile` false) only its first `limit` bytes.
template <typename Bytes>
bool readFile(const std::string& path, size_t limit, bool wholeFile, Bytes& contents, std::string& reason) {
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
    } else if (wholeFile && static_cast<unsigned long long>(status.st_size) > limit) {
        reason = "it is larger than " + std::to_string(limit) + " bytes";
    } else {
        const size_t fileSize = static_cast<size_t>(status.st_size);
        contents.resize(wholeFile ? fileSize : std::min(limit, fileSize));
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
    return readFile(path, maxBytes, true, contents, reason);
}

bool readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& contents,
                     std::string& reason) {
    return readFile(path, maxBytes, true, contents, reason);
}

bool readRegularFileStart(const std::string& path, size_t count, std::vector<uint8_t>& contents,
                          std::string& reason) {
    return readFile(path, count, false, contents, reason);
}

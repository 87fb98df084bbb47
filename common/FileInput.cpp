#include "FileInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

namespace {

// Reads `count` bytes from `descriptor` into `bytes` from `offset` on; a file that shrank while being read is
// taken as read so far (`bytes` is cut there). A failing read is an error.
template <typename Bytes> bool readInto(int descriptor, Bytes& bytes, size_t offset, std::string& reason) {
    size_t done = offset;
    while (done < bytes.size()) {
        const ssize_t got = ::read(descriptor, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            reason = std::string("it cannot be read (") + std::strerror(errno) + ")";
            return false;
        }
        if (got == 0) {
            bytes.resize(done);
            break;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// Opens `path` for reading when it is a regular file; -1 with a reason otherwise. Non-blocking, so that
// opening a FIFO returns at once; fstat then turns it away.
int openRegularFile(const std::string& path, size_t& size, std::string& reason) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        reason = std::string("it cannot be opened (") + std::strerror(errno) + ")";
        return -1;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = "it is not a regular file";
        ::close(descriptor);
        return -1;
    }
    size = static_cast<size_t>(status.st_size);
    return descriptor;
}

// Reads the regular file at `path` into `contents`: the whole file, refused when larger than `limit`, or
// (`wholeFile` false) only its first `limit` bytes.
template <typename Bytes>
bool readFile(const std::string& path, size_t limit, bool wholeFile, Bytes& contents, std::string& reason) {
    contents.clear();
    size_t fileSize = 0;
    const int descriptor = openRegularFile(path, fileSize, reason);
    if (descriptor < 0) {
        return false;
    }
    bool ok = false;
    if (wholeFile && fileSize > limit) {
        reason = "it is larger than " + std::to_string(limit) + " bytes";
    } else {
        const size_t size = wholeFile ? fileSize : std::min(limit, fileSize);
        resizeOnHugePages(contents, size);
        ok = readInto(descriptor, contents, 0, reason);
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

bool readRegularFileCheckingStart(
    const std::string& path, size_t maxBytes, size_t startBytes,
    const std::function<bool(const std::vector<uint8_t>&, std::string&)>& checkStart,
    std::vector<uint8_t>& contents, std::string& reason) {
    contents.clear();
    size_t fileSize = 0;
    const int descriptor = openRegularFile(path, fileSize, reason);
    if (descriptor < 0) {
        return false;
    }
    contents.resize(std::min(startBytes, fileSize));
    bool ok = readInto(descriptor, contents, 0, reason) && checkStart(contents, reason);
    if (ok && fileSize > maxBytes) {
        reason = "it is larger than " + std::to_string(maxBytes) + " bytes";
        ok = false;
    }
    if (ok && contents.size() == std::min(startBytes, fileSize)) {
        const size_t start = contents.size();
        resizeOnHugePages(contents, fileSize);
        ok = readInto(descriptor, contents, start, reason);
    }
    ::close(descriptor);
    if (!ok) {
        contents.clear();
    }
    return ok;
}

namespace {

// Every byte, or false with the reason: a short write is a full disk.
bool writeAll(int fd, const std::string& bytes, int& error) {
    for (size_t written = 0; written < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string writeTemporaryFile(const std::string& directory, const std::string& prefix,
                               const std::string& bytes, std::string& failure) {
    std::string path = (directory.empty() ? std::string(".") : directory) + "/" + prefix + "XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        failure = "no file can be made in [" + directory + "]: " + std::strerror(errno);
        return "";
    }
    int error = 0;
    const bool written = writeAll(fd, bytes, error);
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        const int reason = written ? errno : error;
        unlink(path.c_str());
        failure = std::string("writing it failed: ") + std::strerror(reason);
        return "";
    }
    return path;
}

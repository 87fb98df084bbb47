// Files on Linux: descriptors opened without blocking and checked with fstat before any read or write.
#include "FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int descriptorOf(OpenedFile file) {
    return static_cast<int>(file.system);
}

// Reads `errno`, so call it straight after the failing call, before another call such as `close`
// can change the value.
std::string cannot(const char* what) {
    return std::string("it cannot be ") + what + " (" + std::strerror(errno) + ")";
}

} // namespace

OpenedFile openFile(const std::string& path, FileOpening how, std::string& reason, uint64_t* size,
                    bool* nameTaken) {
    if (nameTaken != nullptr) {
        *nameTaken = false;
    }
    // Without O_NONBLOCK, opening a FIFO would wait for its other end. O_NOCTTY keeps a terminal
    // named by the path from becoming the controlling one, and O_CLOEXEC keeps the descriptor out
    // of programs started by exec.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (how) {
    case FileOpening::Reading:
        flags |= O_RDONLY;
        break;
    case FileOpening::Writing:
        // O_TRUNC is left out on purpose: the file is emptied further down, once it is known to be
        // a regular one.
        flags |= O_WRONLY | O_CREAT;
        break;
    case FileOpening::CreatingAnew:
        // With O_EXCL the test for the name and the creation are one step, so two processes cannot
        // both create the file.
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    }
    const int descriptor = ::open(path.c_str(), flags, 0666);
    if (descriptor < 0) {
        if (nameTaken != nullptr) {
            *nameTaken = errno == EEXIST;
        }
        // A directory opens for reading, and is refused below; for writing it is refused here, in the same
        // words.
        reason = errno == EISDIR               ? "it is not a regular file"
                 : how == FileOpening::Reading ? cannot("opened")
                                               : cannot("created");
        return {};
    }
    struct stat status {};
    // The check is made on the open descriptor, not the path, so it holds for this very file even
    // if the name is given to another meanwhile.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = "it is not a regular file";
        ::close(descriptor);
        return {};
    }
    if (how == FileOpening::Writing && ::ftruncate(descriptor, 0) != 0) {
        reason = cannot("emptied");
        ::close(descriptor);
        return {};
    }
    if (size != nullptr) {
        *size = static_cast<uint64_t>(status.st_size);
    }
    return OpenedFile{descriptor};
}

int64_t readFromFile(OpenedFile file, void* into, size_t count, std::string& reason) {
    // Repeats only when a signal interrupted the read before it took any bytes. A result shorter
    // than `count` is returned as it is.
    for (;;) {
        const ssize_t got = ::read(descriptorOf(file), into, count);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            reason = cannot("read");
            return -1;
        }
        return got;
    }
}

bool writeToFile(OpenedFile file, const void* bytes, size_t count, std::string& reason) {
    const auto* data = static_cast<const char*>(bytes);
    // One write may take only part of the data: of 10 bytes, if 4 are taken, the next pass offers
    // the 6 from offset 4. A `count` of zero succeeds without a write.
    for (size_t written = 0; written < count;) {
        const ssize_t n = ::write(descriptorOf(file), data + written, count - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that takes nothing without an error is a full disk as well.
            reason = std::string("writing it failed: ") + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

bool closeFile(OpenedFile& file, std::string& reason) {
    const int descriptor = descriptorOf(file);
    // The caller's handle is cleared before the close, so even after a failure it cannot close the
    // same number again, which may by then belong to another file. Closing a file that is not open
    // succeeds.
    file = {};
    if (descriptor >= 0 && ::close(descriptor) != 0) {
        reason = std::string("writing it failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isReadableRegularFile(const std::string& path) {
    // `access` tests the real user's permission, not the effective user's.
    return isRegularFile(path) && ::access(path.c_str(), R_OK) == 0;
}

// Putting files in place on Linux: rename(2) replaces in one step; link(2) fails where the name is taken.
// File systems without hard links (FAT, exFAT) refuse link(2): there renameat2(2) refuses to replace, and
// where that is not offered either, the name is created exclusively and the file copied into it.
#include "FilePlacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "FileAccess.h"

namespace {

// The system cannot make a second name for a file there, as opposed to the name being taken.
bool noHardLinks(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

bool renameNotOffered(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Copies `from` into the new file `to`, made only while no file has the name; a failed copy leaves no file.
std::string copyIntoNewFile(const std::string& from, const std::string& to, bool& taken) {
    std::string reason;
    uint64_t size = 0;
    OpenedFile source = openFile(from, FileOpening::Reading, reason, &size);
    if (!source.isOpen()) {
        return reason;
    }
    OpenedFile target = openFile(to, FileOpening::CreatingAnew, reason, nullptr, &taken);
    if (!target.isOpen()) {
        std::string unused;
        closeFile(source, unused);
        return taken ? std::string(std::strerror(EEXIST)) : reason;
    }
    char buffer[1 << 16];
    bool copied = true;
    for (;;) {
        const int64_t count = readFromFile(source, buffer, sizeof buffer, reason);
        if (count <= 0) {
            copied = count == 0;
            break;
        }
        if (!writeToFile(target, buffer, static_cast<size_t>(count), reason)) {
            copied = false;
            break;
        }
    }
    std::string unused;
    closeFile(source, unused);
    const bool closed = closeFile(target, reason);
    if (!copied || !closed) {
        unlink(to.c_str());
        return reason;
    }
    unlink(from.c_str());
    return "";
}

} // namespace

std::string replaceFileWith(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return std::strerror(errno);
    }
    return "";
}

std::string placeFileWithoutReplacing(const std::string& from, const std::string& to, bool& taken) {
    taken = false;
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return "";
    }
    if (!noHardLinks(errno)) {
        taken = errno == EEXIST;
        return std::strerror(errno);
    }
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return "";
    }
    if (!renameNotOffered(errno)) {
        taken = errno == EEXIST;
        return std::strerror(errno);
    }
    return copyIntoNewFile(from, to, taken);
}

void removeOwnFile(const std::string& path) {
    unlink(path.c_str());
}

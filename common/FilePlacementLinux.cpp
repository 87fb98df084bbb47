// Putting files in place on Linux: rename(2) replaces in one step, link(2) fails where the name is taken.
#include "FilePlacement.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string replaceFileWith(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return std::strerror(errno);
    }
    return "";
}

std::string placeFileWithoutReplacing(const std::string& from, const std::string& to, bool& taken) {
    taken = false;
    if (link(from.c_str(), to.c_str()) != 0) {
        taken = errno == EEXIST;
        return std::strerror(errno);
    }
    unlink(from.c_str());
    return "";
}

void removeOwnFile(const std::string& path) {
    unlink(path.c_str());
}

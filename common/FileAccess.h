#pragma once
// Opening, reading and writing files as each system does it: one implementation per system, chosen by the
// build (FileAccessLinux.cpp, FileAccessWindows.cpp). Paths are UTF-8 on every system. Only regular files
// are opened, and never in a way that waits: a FIFO or a device named as a file is turned away at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// An open file: a descriptor on Linux, a handle on Windows. One owner closes it with closeFile.
struct OpenedFile {
    intptr_t system = -1;
    bool isOpen() const { return system != -1; }
};

enum class FileOpening {
    Reading,      // a regular file that is there
    Writing,      // a regular file that is there, emptied, or a new one
    CreatingAnew, // a new file, only while no file has the name
};

// Opens `path` as `how` says. On failure the result is not open and `reason` says why ("it is not a regular
// file", "it cannot be opened (...)"); `nameTaken` tells that a file of that name already exists when
// creating anew. `size` receives the size of a file opened for reading.
OpenedFile openFile(const std::string& path, FileOpening how, std::string& reason, uint64_t* size = nullptr,
                    bool* nameTaken = nullptr);
// Reads at most `count` bytes: the number read, 0 at the end, -1 with the reason.
int64_t readFromFile(OpenedFile file, void* into, size_t count, std::string& reason);
// Writes every byte, or false with the reason (a full disk is one).
bool writeToFile(OpenedFile file, const void* bytes, size_t count, std::string& reason);
// Closes the file; false with the reason when what was written may not all have reached it.
bool closeFile(OpenedFile& file, std::string& reason);

// Whether `path` names a regular file (after symbolic links); never opens it.
bool isRegularFile(const std::string& path);
// Whether `path` names a regular file this process may read.
bool isReadableRegularFile(const std::string& path);

// The program's paths are UTF-8 text; the system's path type is built from them and read back as UTF-8, never
// in a code page (on Windows a plain std::string would be taken in the ANSI code page).
inline std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

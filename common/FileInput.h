#pragma once
// Reading files that come from outside the program: only regular files are opened (a FIFO or a device would
// block or never end), and each read has a size cap.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FileAccess.h"
#include "MemoryAdvice.h"

// Size caps for the kinds of files the program reads.
constexpr size_t maxSettingsFileBytes = size_t{1} << 20;
constexpr size_t maxShaderFileBytes = size_t{1} << 20;
constexpr size_t maxObjFileBytes = size_t{256} << 20;
constexpr size_t maxDdsFileBytes = size_t{512} << 20;

// Reads the whole regular file at `path` into `contents` when it holds at most `maxBytes`. Otherwise returns
// false and says why in `reason` ("it is not a regular file", "it is larger than N bytes", ...). Never
// blocks on special files.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& contents, std::string& reason);
bool readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& contents,
                     std::string& reason);

// Reads at most the first `count` bytes of the regular file at `path` (fewer when the file is shorter).
bool readRegularFileStart(const std::string& path, size_t count, std::vector<uint8_t>& contents,
                          std::string& reason);

// Reads the whole regular file at `path` through one open, so that every byte comes from the same file even
// when the path is replaced meanwhile. `checkStart` sees the first `startBytes` bytes (fewer when the file is
// shorter) before the size cap is applied and the rest is read, and can refuse the file with a reason.
bool readRegularFileCheckingStart(
    const std::string& path, size_t maxBytes, size_t startBytes,
    const std::function<bool(const std::vector<uint8_t>&, std::string&)>& checkStart,
    std::vector<uint8_t>& contents, std::string& reason);

// Writes `bytes` to a new file of its own in `directory` (named `prefix` and six random characters), every
// write and the close checked, for the caller to put in place whole (rename or link). Returns its path, or ""
// with the reason in `failure` and no file left behind (a full disk, a directory that is not there).
std::string writeTemporaryFile(const std::string& directory, const std::string& prefix,
                               const std::string& bytes, std::string& failure);

// Puts `bytes` at `path` whole: written to a temporary file beside it (named from `prefix`), then renamed
// over whatever file is there, so that a reader sees the old file or the new one and a failure keeps the old
// one. "" or the reason.
std::string writeFileOver(const std::string& path, const std::string& prefix, const std::string& bytes);
// The same, but put in place only while no file has the name: `taken` tells that one had. "" or the reason.
std::string writeFileAsNew(const std::string& path, const std::string& prefix, const std::string& bytes,
                           bool& taken);

// Resizes `container` (a vector or a string) to `size` elements, advising its storage huge pages before the
// new elements are first written.
template <typename Container> void resizeOnHugePages(Container& container, size_t size) {
    container.reserve(size);
    adviseHugePages(container.data(), container.capacity() * sizeof(*container.data()));
    container.resize(size);
}

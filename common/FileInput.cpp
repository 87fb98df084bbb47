/*
 * Reads regular files into memory under a size limit, and writes files by way of a temporary one.
 * The reading functions open the file once, size the buffer from the length seen at that moment
 * and fill it with readInto; when they fail, the caller's buffer is left empty. Both ways of
 * writing first let writeTemporaryFile store the bytes in the target's own folder and then differ
 * only in the placing call, which replaces an existing file or refuses to. If placing fails, the
 * temporary file is removed.
 */
#include "FileInput.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "FileAccess.h"
#include "FilePlacement.h"

namespace {

// Fills `bytes` from `offset` on; a file that shrank while being read is taken as read so far (`bytes` is cut
// there). A failing read is an error.
template <typename Bytes> bool readInto(OpenedFile file, Bytes& bytes, size_t offset, std::string& reason) {
    size_t done = offset;
    // One call may return less than asked, so reading goes on until the buffer is full or the file
    // ends. The buffer's size is fixed beforehand, so a file that grows meanwhile adds nothing
    // past it.
    while (done < bytes.size()) {
        const int64_t got = readFromFile(file, bytes.data() + done, bytes.size() - done, reason);
        if (got < 0) {
            return false;
        }
        // With room for 100 bytes and the end met after 60, `bytes` is cut to 60 and no zero
        // filling is left at its end.
        if (got == 0) {
            bytes.resize(done);
            break;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// Opens `path` for reading when it is a regular file, with its size in `size`.
OpenedFile openRegularFile(const std::string& path, size_t& size, std::string& reason) {
    uint64_t bytes = 0;
    OpenedFile file = openFile(path, FileOpening::Reading, reason, &bytes);
    // Where size_t has 32 bits, a plain cast would turn a length of 4 GiB + 10 into 10 and let it
    // pass the size limit; clamping keeps it huge.
    size = static_cast<size_t>(std::min<uint64_t>(bytes, SIZE_MAX));
    return file;
}

// Reads the regular file at `path` into `contents`: the whole file, refused when larger than `limit`, or
// (`wholeFile` false) only its first `limit` bytes.
template <typename Bytes>
bool readFile(const std::string& path, size_t limit, bool wholeFile, Bytes& contents, std::string& reason) {
    contents.clear();
    size_t fileSize = 0;
    OpenedFile file = openRegularFile(path, fileSize, reason);
    if (!file.isOpen()) {
        return false;
    }
    bool ok = false;
    // Judged by the length alone, before any memory is taken for the contents.
    if (wholeFile && fileSize > limit) {
        reason = "it is larger than " + std::to_string(limit) + " bytes";
    } else {
        // With a limit of 128, a file of 1000 bytes gives 128 here and one of 50 gives 50.
        const size_t size = wholeFile ? fileSize : std::min(limit, fileSize);
        resizeOnHugePages(contents, size);
        ok = readInto(file, contents, 0, reason);
    }
    std::string unused;
    closeFile(file, unused); // only read: nothing can be lost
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
    OpenedFile file = openRegularFile(path, fileSize, reason);
    if (!file.isOpen()) {
        return false;
    }
    contents.resize(std::min(startBytes, fileSize));
    // The check comes before the size limit, so a file of the wrong kind that is also too large is
    // refused with the reason from `checkStart`.
    bool ok = readInto(file, contents, 0, reason) && checkStart(contents, reason);
    if (ok && fileSize > maxBytes) {
        reason = "it is larger than " + std::to_string(maxBytes) + " bytes";
        ok = false;
    }
    // Fewer bytes than planned mean that the file shrank during the first read and its end has
    // been met, so there is no rest to fetch.
    if (ok && contents.size() == std::min(startBytes, fileSize)) {
        const size_t start = contents.size();
        // Growing keeps the bytes already read, and the open file stands just behind them: with a
        // start of 128 and a length of 1000, the second read fills 128 to 999.
        resizeOnHugePages(contents, fileSize);
        ok = readInto(file, contents, start, reason);
    }
    std::string unused;
    closeFile(file, unused); // only read: nothing can be lost
    if (!ok) {
        contents.clear();
    }
    return ok;
}

namespace {

// Six characters of a temporary file's name, new at every call.
std::string randomNameCharacters() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread, so that threads share no state and need no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The bounds are inclusive: the array holds 62 characters and the closing zero, 63 in all, so
    // the last valid index is 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
    std::string characters(6, ' ');
    for (char& c : characters) {
        c = alphabet[pick(generator)];
    }
    return characters;
}

} // namespace

std::string writeTemporaryFile(const std::string& directory, const std::string& prefix,
                               const std::string& bytes, std::string& failure) {
    // Without the ".", an empty directory would give "/" and the prefix, a path in the root
    // folder.
    const std::string start = (directory.empty() ? std::string(".") : directory) + "/" + prefix;
    // A name another process took between the pick and the creation is picked again; anything else is the
    // directory's own answer.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = start + randomNameCharacters();
        std::string reason;
        bool taken = false;
        OpenedFile file = openFile(path, FileOpening::CreatingAnew, reason, nullptr, &taken);
        if (taken) {
            continue;
        }
        if (!file.isOpen()) {
            failure = "no file can be made in [" + directory + "]: " + reason;
            return "";
        }
        const bool written = writeToFile(file, bytes.data(), bytes.size(), reason);
        // Closed even after a failed write, so that the handle is not leaked; a close can also be
        // the first to report that bytes were not stored.
        const bool closed = closeFile(file, reason);
        if (!written || !closed) {
            removeOwnFile(path);
            failure = reason;
            return "";
        }
        return path;
    }
    failure = "no file can be made in [" + directory + "]: every name tried was taken";
    return "";
}

namespace {

// The temporary file goes beside its target because a rename works in one step only within one
// file system. "out/a.txt" gives "out", and a bare "a.txt" gives ".".
std::string folderOf(const std::string& path) {
    const std::filesystem::path folder = pathFromUtf8(path).parent_path();
    return folder.empty() ? std::string(".") : utf8FromPath(folder);
}

} // namespace

std::string writeFileOver(const std::string& path, const std::string& prefix, const std::string& bytes) {
    std::string failure;
    const std::string temporary = writeTemporaryFile(folderOf(path), prefix, bytes, failure);
    if (temporary.empty()) {
        return failure;
    }
    if (const std::string reason = replaceFileWith(temporary, path); !reason.empty()) {
        removeOwnFile(temporary);
        return "it cannot be put in place: " + reason;
    }
    return "";
}

std::string writeFileAsNew(const std::string& path, const std::string& prefix, const std::string& bytes,
                           bool& taken) {
    taken = false;
    std::string failure;
    const std::string temporary = writeTemporaryFile(folderOf(path), prefix, bytes, failure);
    if (temporary.empty()) {
        return failure;
    }
    // The name is tested when the file is placed, not before the bytes are written, so a file that
    // appears in between is still not replaced. An error with `taken` false means that something
    // else went wrong.
    if (const std::string reason = placeFileWithoutReplacing(temporary, path, taken); !reason.empty()) {
        removeOwnFile(temporary);
        return "it cannot be put in place: " + reason;
    }
    return "";
}

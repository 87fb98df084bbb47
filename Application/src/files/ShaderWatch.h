#pragma once
// Reload on save: the shader directory is watched for files written, moved or linked into place (editors
// that save by rename), and one save becomes one reload. Where the system tells that a write has ended (a
// close after writing, a rename, a new link) the save is reported at once; other changes (a deletion, or
// every write where the system tells only that one happened) are reported after a short quiet time. A
// directory deleted, or moved away and replaced (a checkout, a backup), is watched at its path again when
// one is there. What the system reports comes from a module per system, chosen by the build
// (ShaderWatchLinux.cpp: inotify, which also follows a watched file that is a symbolic link to where its
// target lives, as the link changes; ShaderWatchWindows.cpp: ReadDirectoryChangesW).

#include <chrono>
#include <memory>
#include <set>
#include <string>

// The system's side of a watch: an inotify instance and its watches, or a directory handle and its pending
// read.
struct ShaderWatchSystem;
struct ShaderWatchSystemRelease {
    void operator()(ShaderWatchSystem* system) const;
};

struct ShaderWatch {
    std::string directory;       // the shader directory
    std::set<std::string> names; // the files whose changes count, relative to it ("/" between folders)
    // Null when not watching at all; made by startShaderWatch, released by stopShaderWatch or with the watch.
    std::unique_ptr<ShaderWatchSystem, ShaderWatchSystemRelease> system;
    bool directoryWatched = false; // false while the directory cannot be watched (it is gone)
    // A save under way: when its first and its latest change came.
    bool saving = false;
    std::chrono::steady_clock::time_point firstChange{};
    std::chrono::steady_clock::time_point lastChange{};
};

// What the system told of the watched files since it was last asked.
enum class ShaderChange {
    None,
    Partial, // a change that may be followed by more of the same save
    Finished // a write that has ended: closed after writing, or moved or linked into place
};

// Time without further changes after which a save whose end the system does not tell counts as done:
// editors write a file in several steps.
constexpr std::chrono::milliseconds shaderWatchQuietTime{100};
// The longest wait for a save to settle; a file written without pause is reloaded after it anyway.
constexpr std::chrono::milliseconds shaderWatchLongestWait{2000};

// Watches `directory` for changes to the files named in `names`. When the directory cannot be watched, says
// so on a WARNING line and tries again at every later call of shaderFilesSaved.
ShaderWatch startShaderWatch(const std::string& directory, std::set<std::string> names);
// Reads what happened since the last call without blocking, so that the frames go on while a save settles.
// True once a watched file's write has ended; or once a watched file was changed otherwise, or the
// directory came back, and no further change has come for the quiet time (or the longest wait has passed):
// one save, one reload. False otherwise.
bool shaderFilesSaved(ShaderWatch& watch);
// Makes `names` the files whose changes count (the files a shader includes change with its text).
void setShaderWatchNames(ShaderWatch& watch, std::set<std::string> names);
void stopShaderWatch(ShaderWatch& watch);

// Each system's part, used by the functions above.
// Makes the system's side; null with the reason when the system offers no watching.
ShaderWatchSystem* openShaderWatchSystem(std::string& reason);
// (Re)watches the directory; false with the reason while it cannot be watched.
bool watchShaderDirectory(ShaderWatch& watch, std::string& reason);
// Watches where the files of `watch.names` are now, once the names changed.
void watchShaderNames(ShaderWatch& watch);
// Reads the changes waiting, without blocking, and tells what they did to the watched files. A directory
// found gone or moved away is no longer watched (directoryWatched false), with a WARNING, and counts as a
// partial change.
ShaderChange readShaderChanges(ShaderWatch& watch);
void closeShaderWatchSystem(ShaderWatchSystem* system);

#pragma once
// Reload on save: the shader directory is watched for files written and closed or moved into place (editors
// that save by rename), and after a short quiet time one save becomes one reload. A watched file that is a
// symbolic link is also watched where its target lives. A directory deleted and made again (a checkout) is
// watched again when it returns.

#include <chrono>
#include <map>
#include <set>
#include <string>

struct ShaderWatch {
    int fd = -1;                 // inotify instance; -1 when not watching at all
    std::string directory;       // the shader directory
    std::set<std::string> names; // the files whose changes count
    int directoryWatch = -1;     // the directory's watch; -1 while it cannot be watched (it is gone)
    // Each watch and the names of the files in its directory whose changes count: the shader directory's,
    // and those of the directories that symbolic links among the files point into.
    std::map<int, std::set<std::string>> watched;
    // A save under way: when its first and its latest change came.
    bool saving = false;
    std::chrono::steady_clock::time_point firstChange{};
    std::chrono::steady_clock::time_point lastChange{};
};

// Time without further changes after which a save counts as done: editors write a file in several steps.
constexpr std::chrono::milliseconds shaderWatchQuietTime{100};
// The longest wait for a save to settle; a file written without pause is reloaded after it anyway.
constexpr std::chrono::milliseconds shaderWatchLongestWait{2000};

// Watches `directory` for changes to the files named in `names`. When the directory cannot be watched, says
// so on a WARNING line and tries again at every later call of shaderFilesSaved.
ShaderWatch startShaderWatch(const std::string& directory, std::set<std::string> names);
// Reads what happened since the last call without blocking, so that the frames go on while a save settles.
// True once a watched file was written, moved into place or deleted, or the directory came back, and no
// further change has come for the quiet time (or the longest wait has passed): one save, one reload. False
// otherwise.
bool shaderFilesSaved(ShaderWatch& watch);
void stopShaderWatch(ShaderWatch& watch);

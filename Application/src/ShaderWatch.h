#pragma once
// Reload on save: the shader directory is watched for files written and closed or moved into place (editors
// that save by rename), and after a short quiet time one save becomes one reload.

#include <chrono>
#include <set>
#include <string>

struct ShaderWatch {
    int fd = -1;                 // inotify instance; -1 when not watching
    std::set<std::string> names; // the files whose changes count
    bool changed = false;        // a change waits for the quiet time to pass
    std::chrono::steady_clock::time_point lastChange{};
};

// Time without further changes after which a change counts: editors write a file in several steps.
constexpr std::chrono::milliseconds shaderWatchQuietTime{250};

// Watches `directory` for changes to the files named in `names`. Not watching (fd -1) after a WARNING line
// when the directory cannot be watched.
ShaderWatch startShaderWatch(const std::string& directory, std::set<std::string> names);
// Reads what happened since the last call without blocking; true once per burst of changes, when the quiet
// time has passed since its last change.
bool shaderFilesSettled(ShaderWatch& watch, std::chrono::steady_clock::time_point now);
void stopShaderWatch(ShaderWatch& watch);

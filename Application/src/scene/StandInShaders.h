#pragma once
// Shaders that draw in place of scene shaders that are broken when the program starts, so that an
// interactive session starts anyway and the writer mends the file in place: every object they draw shows a
// magenta and grey checkerboard, plainly not the scene, and the particles stand still in magenta. They have
// the interfaces of the files they stand in for, and a reload of those files replaces them.

#include <map>
#include <string>
#include <vector>

#include "Tarn.h"

// The stand-in's source for a scene shader file (by the program's name for it).
const std::string& standInShaderSource(const std::string& path);

// The scene shader files drawn by stand-ins at start-up, with their sources, and why: a unit of files for
// each pipeline whose shaders could not be read, compiled or fitted.
struct SceneStandIns {
    std::map<std::string, std::string> sources;
    struct Failure {
        std::vector<std::string> files;
        std::string reason;
    };
    std::vector<Failure> failures;
    bool covers(const std::string& path) const { return sources.count(path) != 0; }
};

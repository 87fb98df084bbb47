#pragma once
// Wavefront OBJ files into one de-duplicated indexed triangle mesh (the buffers on the GPU are the scene's:
// Geometry.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct GeometryData {
    std::vector<std::array<float, 3>> positions;
    std::vector<uint32_t> indices;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 2>> textureCoordinates;
};

// One face corner's attributes; equal when all eight floats compare equal (-0 == +0, NaN never equal).
struct ObjVertexKey {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float textureCoordinate[2] = {0, 0};
    bool operator==(const ObjVertexKey& other) const;
};

struct ObjVertexKeyHash {
    size_t operator()(const ObjVertexKey& key) const;
};

// The most triangles a model may have, and all the scene's models together: the renderer draws every one in
// every frame. On lavapipe a model at the bound in place of the terrain makes a frame 137 ms instead of 104
// and the run's peak 338 MB instead of 246 (bench/heaviest_model.sh); two of them stay within the frame
// timeout's default by far. A GPU draws them in a few milliseconds.
constexpr size_t objMaxTriangles = 2'000'000;
constexpr size_t sceneMaxTriangles = 4'000'000;

// The most corners a face may have; exporters write n-gons of thousands of corners.
constexpr size_t objMaxFaceCorners = size_t{1} << 16;
// Splitting concave faces may take this many steps per byte of the file, and this many more, so that no
// face shape makes loading slower than a multiple of the file's length. Faces exporters write (circles,
// letters, keyholes of thousands of corners) take a few steps per corner.
constexpr uint64_t objTriangulationWorkPerByte = 16;
constexpr uint64_t objTriangulationWorkAtLeast = uint64_t{1} << 22;

// Throws std::runtime_error naming the file and the line when the file cannot be read or holds something
// that is not a mesh: a number that is not finite as a float, a face corner naming an attribute not defined
// before it, a face of more than objMaxFaceCorners corners, a concave face too intricate to split within
// the work its file may take; and naming the file when the model has no faces. Lines it has no use for (an
// unknown statement or plain text, a face of fewer than three corners, a comment glued to a number) are
// skipped, with one WARNING per kind.
// Polygons are split into triangles: convex ones as a fan (quads along their shorter diagonal), concave
// ones by ear clipping. Peak memory is a small multiple of the file's size.
// A model of more than `maxTriangles` triangles is refused before its faces are read, naming the file, the
// count and the bound.
GeometryData loadGeometryFromObj(const std::string& path, bool printMeshStructure,
                                 size_t maxTriangles = objMaxTriangles);
// The same for OBJ text already in memory; `path` only names it in messages.
GeometryData parseGeometryFromObj(std::string contents, const std::string& path,
                                  size_t maxTriangles = objMaxTriangles);

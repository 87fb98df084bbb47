#pragma once
// Writers for the generator's outputs and the small procedural toolkit they share.

#include <cstdint>
#include <string>
#include <vector>

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
Vec3 cross(Vec3 a, Vec3 b);
Vec3 normalize(Vec3 a);

// A mesh being assembled for an OBJ file: each group holds faces of 3 or more corners, where every corner
// uses the same index for position, texture coordinate and normal.
struct ObjMesh {
    struct Group {
        std::string name;
        std::vector<std::vector<uint32_t>> faces;
    };
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<float> texCoords; // u, v pairs
    std::vector<Group> groups;

    uint32_t addVertex(Vec3 position, Vec3 normal, float u, float v);
    void beginGroup(const std::string& name) { groups.push_back({name, {}}); }
    void addFace(std::vector<uint32_t> corners) { groups.back().faces.push_back(std::move(corners)); }
    size_t triangleCount() const;
    // Replaces every normal by the normalised sum of the face normals around it.
    void computeSmoothNormals();
};

void writeObj(const std::string& path, const ObjMesh& mesh, const std::string& comment);

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // RGBA8, rows top to bottom
};

// How a DDS file stores its pixels: DXT1 without alpha, DXT1 with 1-bit alpha (texels below half alpha are
// cut out), or DXT5.
enum class DdsKind { opaqueDxt1, cutOutDxt1, dxt5 };

// Writes a DDS file with a full mip chain, each level box-filtered from the one above and compressed
// with libsquish.
void writeCompressedDds(const std::string& path, const RgbaImage& image, DdsKind kind);

// Deterministic value noise and fractal sums of it, in [-1, 1].
float valueNoise(float x, float y, uint32_t seed);
float fractalNoise(float x, float y, int octaves, uint32_t seed);
float hash01(uint32_t n);

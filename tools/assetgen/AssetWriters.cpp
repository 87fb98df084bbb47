/*
 * Turns meshes and images held in memory into OBJ and DDS files, and supplies the vector
 * arithmetic and seeded noise used to build them. A mesh grows through addVertex and addFace, may
 * have its normals recomputed, and is then printed by writeObj. An image is halved repeatedly down
 * to a single texel, and the compressed levels are gathered in one buffer before the file is
 * opened. The noise functions keep no state, so a change to hash01 alters the models, the ground
 * height and the textures together.
 */
#include "AssetWriters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <squish.h>

Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A zero vector yields straight up instead of a division by zero, so vertices without faces still
// get a unit normal.
Vec3 normalize(Vec3 a) {
    const float length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return length > 0 ? a * (1.0f / length) : Vec3{0, 1, 0};
}

// Grows the arrays in step, with two floats per vertex in texCoords, because a face addresses all
// of them through the one index returned here.
uint32_t ObjMesh::addVertex(Vec3 position, Vec3 normal, float u, float v) {
    positions.push_back(position);
    normals.push_back(normal);
    texCoords.push_back(u);
    texCoords.push_back(v);
    return static_cast<uint32_t>(positions.size() - 1);
}

size_t ObjMesh::triangleCount() const {
    size_t count = 0;
    for (const Group& group : groups) {
        for (const auto& face : group.faces) {
            // A face is a fan around its first corner, so a quad counts as 2. The subtraction is
            // unsigned and relies on at least 3 corners.
            count += face.size() - 2;
        }
    }
    return count;
}

// Overwrites the whole normal array, so call it before adding vertices with hand-picked normals,
// as the tree models do with their leaf cards. Faces are gathered by vertex index, not by
// position: duplicated vertices along a seam are smoothed separately.
void ObjMesh::computeSmoothNormals() {
    std::vector<Vec3> sums(positions.size());
    for (const Group& group : groups) {
        for (const auto& face : group.faces) {
            for (size_t i = 1; i + 1 < face.size(); ++i) {
                // The cross product stays unnormalised: its length is twice the triangle's area,
                // so larger triangles weigh more in the sum.
                const Vec3 n = cross(positions[face[i]] - positions[face[0]],
                                     positions[face[i + 1]] - positions[face[0]]);
                for (uint32_t corner : {face[0], face[i], face[i + 1]}) {
                    sums[corner] = sums[corner] + n;
                }
            }
        }
    }
    for (size_t i = 0; i < normals.size(); ++i) {
        normals[i] = normalize(sums[i]);
    }
}

void writeObj(const std::string& path, const ObjMesh& mesh, const std::string& comment) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
    std::fprintf(file, "# %s\n# Written by the Mossglen asset generator.\n", comment.c_str());
    for (const Vec3& p : mesh.positions) {
        std::fprintf(file, "v %.5f %.5f %.5f\n", p.x, p.y, p.z);
    }
    for (size_t i = 0; i < mesh.texCoords.size(); i += 2) {
        std::fprintf(file, "vt %.5f %.5f\n", mesh.texCoords[i], mesh.texCoords[i + 1]);
    }
    for (const Vec3& n : mesh.normals) {
        std::fprintf(file, "vn %.4f %.4f %.4f\n", n.x, n.y, n.z);
    }
    for (const ObjMesh::Group& group : mesh.groups) {
        std::fprintf(file, "o %s\ng %s\n", group.name.c_str(), group.name.c_str());
        for (const auto& face : group.faces) {
            std::fputc('f', file);
            for (uint32_t corner : face) {
                // OBJ counts from 1, and the v, vt and vn lists above are written in vertex order,
                // so one index serves all three.
                std::fprintf(file, " %u/%u/%u", corner + 1, corner + 1, corner + 1);
            }
            std::fputc('\n', file);
        }
    }
    std::fclose(file);
}

namespace {

// Cut-out texels thin out as levels average their alpha; lifting it keeps far foliage about as dense as
// near foliage. Opaque images are unchanged.
constexpr int alphaLift = 3;

RgbaImage halve(const RgbaImage& image) {
    RgbaImage half;
    half.width = std::max(1, image.width / 2);
    half.height = std::max(1, image.height / 2);
    half.pixels.resize(size_t(half.width) * half.height * 4);
    for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        // Clamping repeats the last column or row once a side is down to 1 texel,
                        // so a 4 x 1 image still averages four samples.
                        const int sx = std::min(image.width - 1, 2 * x + dx);
                        const int sy = std::min(image.height - 1, 2 * y + dy);
                        sum += image.pixels[(size_t(sy) * image.width + sx) * 4 + c];
                    }
                }
                if (c == 3) {
                    // With two of four texels opaque the sum 510 becomes 765 and the result 191
                    // instead of 128. The cap at 1020 keeps a fully opaque block at 255 and stops
                    // the byte from overflowing.
                    sum = std::min(4 * 255, sum * alphaLift / 2);
                }
                half.pixels[(size_t(y) * half.width + x) * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
            }
        }
    }
    return half;
}

// Appends the lowest byte first, as DDS expects, whatever the byte order of the machine running
// the generator.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

} // namespace

void writeCompressedDds(const std::string& path, const RgbaImage& image, DdsKind kind) {
    const bool bc3 = kind == DdsKind::dxt5;
    const int flags = (bc3 ? squish::kDxt5 : squish::kDxt1) | squish::kColourRangeFit;
    std::vector<RgbaImage> levels{image};
    while (levels.back().width > 1 || levels.back().height > 1) {
        levels.push_back(halve(levels.back()));
    }
    std::vector<uint8_t> out;
    const uint32_t linearSize =
        static_cast<uint32_t>(squish::GetStorageRequirements(image.width, image.height, flags));
    // After the magic number the header must be exactly 31 values, or 124 bytes: 7 up to the mip
    // count, 11 reserved, 8 of pixel format, then 5 for the caps and the closing zeros.
    putU32(out, 0x20534444); // "DDS "
    putU32(out, 124);
    putU32(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 |
                    0x80000); // caps, height, width, pixel format, mips, linear size
    putU32(out, static_cast<uint32_t>(image.height));
    putU32(out, static_cast<uint32_t>(image.width));
    putU32(out, linearSize);
    putU32(out, 0);
    putU32(out, static_cast<uint32_t>(levels.size()));
    for (int i = 0; i < 11; ++i) {
        putU32(out, 0);
    }
    putU32(out, 32);
    putU32(out, kind == DdsKind::cutOutDxt1 ? 0x4 | 0x1 : 0x4); // FourCC, and alpha pixels for cut-outs
    putU32(out, bc3 ? 0x35545844 : 0x31545844);                 // "DXT5" / "DXT1"
    for (int i = 0; i < 5; ++i) {
        putU32(out, 0);
    }
    putU32(out, 0x1000 | 0x8 | 0x400000); // texture, complex, mipmap
    for (int i = 0; i < 4; ++i) {
        putU32(out, 0);
    }
    for (const RgbaImage& level : levels) {
        // Blocks cover 4 x 4 texels, so the 2 x 2 and 1 x 1 levels still take a whole block each:
        // 8 bytes for DXT1, 16 for DXT5.
        std::vector<uint8_t> blocks(squish::GetStorageRequirements(level.width, level.height, flags));
        squish::CompressImage(level.pixels.data(), level.width, level.height, blocks.data(), flags);
        out.insert(out.end(), blocks.begin(), blocks.end());
    }
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A stream that failed to open stays failed through the write, so this one test covers both
    // cases.
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

float hash01(uint32_t n) {
    n = (n << 13u) ^ n;
    n = n * (n * n * 15731u + 789221u) + 1376312589u;
    // Keeps 31 bits and divides by their maximum. Rounding to float lets the result reach exactly
    // 1, so code scaling it to an index has to allow for the top value.
    return static_cast<float>(n & 0x7fffffffu) / static_cast<float>(0x7fffffff);
}

float valueNoise(float x, float y, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const float tx = x - fx, ty = y - fy;
    // Smoothed weights have zero slope at the lattice points, which hides the grid lines that
    // plain linear blending would show.
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    auto corner = [&](int cx, int cy) {
        return hash01(static_cast<uint32_t>(cx) * 73856093u ^ static_cast<uint32_t>(cy) * 19349663u ^
                      seed * 83492791u) *
                   2.0f -
               1.0f;
    };
    const float a = corner(ix, iy), b = corner(ix + 1, iy), c = corner(ix, iy + 1),
                d = corner(ix + 1, iy + 1);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

float fractalNoise(float x, float y, int octaves, uint32_t seed) {
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int i = 0; i < octaves; ++i) {
        // Each octave takes the next seed, so neighbouring seeds share lattices.
        sum += valueNoise(x, y, seed + static_cast<uint32_t>(i)) * amplitude;
        total += amplitude;
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    // Dividing by the summed amplitudes keeps the range at [-1, 1]: three octaves sum to 0.875. At
    // least one octave is needed, or this is 0 / 0.
    return sum / total;
}

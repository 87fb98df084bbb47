#include "Models.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Landscape.h"

namespace {

constexpr float pi = 3.14159265f;

// A tube or cone between two radii, open at both ends; quads around, texture wrapped once around.
void addTube(ObjMesh& mesh, Vec3 base, float height, float radiusBottom, float radiusTop, int sides,
             int rings, const AtlasRegion& region, float lean, uint32_t seed) {
    std::vector<uint32_t> rows;
    for (int r = 0; r <= rings; ++r) {
        const float t = static_cast<float>(r) / rings;
        const float radius = radiusBottom + (radiusTop - radiusBottom) * t;
        for (int s = 0; s <= sides; ++s) {
            const float a = 2 * pi * static_cast<float>(s % sides) / sides;
            const float wobble =
                1.0f + 0.12f * valueNoise(static_cast<float>(s % sides) * 0.9f, t * 3.0f, seed);
            const Vec3 p{base.x + std::cos(a) * radius * wobble + lean * t * t, base.y + height * t,
                         base.z + std::sin(a) * radius * wobble};
            rows.push_back(mesh.addVertex(p, {std::cos(a), 0.3f, std::sin(a)},
                                          region.u(static_cast<float>(s) / sides), region.v(t)));
        }
    }
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < sides; ++s) {
            const uint32_t a = rows[r * (sides + 1) + s], b = rows[r * (sides + 1) + s + 1];
            const uint32_t c = rows[(r + 1) * (sides + 1) + s + 1], d = rows[(r + 1) * (sides + 1) + s];
            // Counter-clockwise seen from outside.
            mesh.addFace({a, d, c, b});
        }
    }
}

// A lumpy ellipsoid: latitude-longitude grid displaced by noise; quads except at the poles.
void addBlob(ObjMesh& mesh, Vec3 centre, Vec3 radii, float roughness, int segments, int rings,
             const AtlasRegion& region, float flattenBelow, uint32_t seed) {
    const uint32_t first = static_cast<uint32_t>(mesh.positions.size());
    for (int r = 0; r <= rings; ++r) {
        const float polar = pi * static_cast<float>(r) / rings;
        for (int s = 0; s <= segments; ++s) {
            const float azimuth = 2 * pi * static_cast<float>(s % segments) / segments;
            const Vec3 direction{std::sin(polar) * std::cos(azimuth), std::cos(polar),
                                 std::sin(polar) * std::sin(azimuth)};
            const float n = fractalNoise(direction.x * 2.1f + direction.y * 1.3f + 7.0f,
                                         direction.z * 2.1f - direction.y * 1.7f, 4, seed);
            const float scale = 1.0f + roughness * n;
            Vec3 p{centre.x + direction.x * radii.x * scale, centre.y + direction.y * radii.y * scale,
                   centre.z + direction.z * radii.z * scale};
            p.y = std::max(p.y, flattenBelow);
            mesh.addVertex(p, direction, region.u(static_cast<float>(s) / segments),
                           region.v(static_cast<float>(r) / rings));
        }
    }
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            const uint32_t a = first + r * (segments + 1) + s, b = a + 1;
            const uint32_t d = a + segments + 1, c = d + 1;
            if (r == 0) {
                mesh.addFace({a, c, d});
            } else if (r == rings - 1) {
                mesh.addFace({a, b, d});
            } else {
                mesh.addFace({a, b, c, d});
            }
        }
    }
}

// The terrain's full-resolution grid: 2^8 cells a side, so it splits into right triangles down to single
// cells.
constexpr int terrainCells = 256;
constexpr int terrainSide = terrainCells + 1;

// Largest change a split would make, in world units: the height at the midpoint of the hypotenuse against
// the straight edge, and the shading normal there against the blend of the edge's ends (scaled so that a
// normal off by 0.02 counts like a centimetre of height).
constexpr float allowedHeightError = 0.012f;
constexpr float normalErrorWeight = 1.0f;
constexpr float flyThroughReach = 10.5f;
constexpr float nearestView = 3.0f;

struct GridPoint {
    int x, z;
};

GridPoint midpoint(GridPoint a, GridPoint b) {
    return {(a.x + b.x) / 2, (a.z + b.z) / 2};
}

// A triangle of the right-triangle hierarchy: hypotenuse a-b, right angle at c. It splits at the midpoint
// of its hypotenuse while that midpoint is a grid point.
struct GridTriangle {
    GridPoint a, b, c;
    bool splits() const { return (a.x + b.x) % 2 == 0 && (a.z + b.z) % 2 == 0; }
    GridTriangle left() const { return {c, a, midpoint(a, b)}; }
    GridTriangle right() const { return {b, c, midpoint(a, b)}; }
};

// Keeps the grid's triangles only where they change what the terrain looks like: each vertex of the
// hierarchy carries the largest error of splitting at it or anywhere below it, so neighbours sharing a
// hypotenuse split together and the surface has no cracks.
std::vector<GridTriangle> simplifyGrid(const ObjMesh& grid) {
    auto index = [](GridPoint p) { return static_cast<size_t>(p.z) * terrainSide + p.x; };
    auto splitError = [&](const GridTriangle& t) {
        const Vec3 a = grid.positions[index(t.a)], b = grid.positions[index(t.b)];
        const Vec3 m = grid.positions[index(midpoint(t.a, t.b))];
        const float heightError = std::abs(m.y - (a.y + b.y) * 0.5f) * terrainScale;
        const Vec3 blended = normalize(grid.normals[index(t.a)] + grid.normals[index(t.b)]);
        const Vec3 off = grid.normals[index(midpoint(t.a, t.b))] - blended;
        const float normalError =
            std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z) * normalErrorWeight;
        // Beyond the fly-through's reach the camera is always farther away, and an error shows smaller.
        const float fromReach =
            std::hypot(terrainX + terrainScale * m.x, terrainZ + terrainScale * m.z) - flyThroughReach;
        return std::max(heightError, normalError) * nearestView / std::max(nearestView, fromReach);
    };
    const GridTriangle roots[] = {{{0, 0}, {terrainCells, terrainCells}, {terrainCells, 0}},
                                  {{terrainCells, terrainCells}, {0, 0}, {0, terrainCells}}};
    // Errors settle from the smallest triangles up, level by level, before any larger one reads them.
    std::vector<std::vector<GridTriangle>> levels;
    std::vector<GridTriangle> level(std::begin(roots), std::end(roots));
    while (!level.empty() && level.front().splits()) {
        levels.push_back(level);
        std::vector<GridTriangle> next;
        for (const GridTriangle& t : level) {
            next.push_back(t.left());
            next.push_back(t.right());
        }
        level = std::move(next);
    }
    std::vector<float> errors(grid.positions.size(), 0.0f);
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        for (const GridTriangle& t : *it) {
            float error = splitError(t);
            for (const GridTriangle& child : {t.left(), t.right()}) {
                if (child.splits()) {
                    error = std::max(error, errors[index(midpoint(child.a, child.b))]);
                }
            }
            float& stored = errors[index(midpoint(t.a, t.b))];
            stored = std::max(stored, error);
        }
    }
    std::vector<GridTriangle> kept;
    std::vector<GridTriangle> pending(std::begin(roots), std::end(roots));
    while (!pending.empty()) {
        const GridTriangle t = pending.back();
        pending.pop_back();
        if (t.splits() && errors[index(midpoint(t.a, t.b))] > allowedHeightError) {
            pending.push_back(t.right());
            pending.push_back(t.left());
        } else {
            kept.push_back(t);
        }
    }
    return kept;
}

} // namespace

ObjMesh makeTerrain() {
    // Heights and normals come from the full grid, so the kept vertices shade as they would there.
    ObjMesh grid;
    grid.beginGroup("terrain");
    for (int j = 0; j < terrainSide; ++j) {
        for (int i = 0; i < terrainSide; ++i) {
            const float s = static_cast<float>(i) / terrainCells, t = static_cast<float>(j) / terrainCells;
            const float mx = (s * 2.0f - 1.0f) * terrainExtent, mz = (t * 2.0f - 1.0f) * terrainExtent;
            const float wx = terrainX + terrainScale * mx, wz = terrainZ + terrainScale * mz;
            const float my = (groundHeight(wx, wz) - terrainY) / terrainScale;
            grid.addVertex({mx, my, mz}, {0, 1, 0}, groundRegion.u(s), groundRegion.v(t));
        }
    }
    for (int j = 0; j < terrainCells; ++j) {
        for (int i = 0; i < terrainCells; ++i) {
            const uint32_t a = j * terrainSide + i, b = a + 1, d = a + terrainSide, c = d + 1;
            grid.addFace({a, d, c, b});
        }
    }
    grid.computeSmoothNormals();

    ObjMesh mesh;
    mesh.beginGroup("terrain");
    std::vector<uint32_t> kept(grid.positions.size(), UINT32_MAX);
    auto vertex = [&](GridPoint p) {
        const size_t from = static_cast<size_t>(p.z) * terrainSide + p.x;
        if (kept[from] == UINT32_MAX) {
            kept[from] = mesh.addVertex(grid.positions[from], grid.normals[from], grid.texCoords[2 * from],
                                        grid.texCoords[2 * from + 1]);
        }
        return kept[from];
    };
    for (const GridTriangle& t : simplifyGrid(grid)) {
        // Counter-clockwise seen from above, like the grid's quads.
        const int turn = (t.b.x - t.a.x) * (t.c.z - t.a.z) - (t.b.z - t.a.z) * (t.c.x - t.a.x);
        if (turn < 0) {
            mesh.addFace({vertex(t.a), vertex(t.b), vertex(t.c)});
        } else {
            mesh.addFace({vertex(t.a), vertex(t.c), vertex(t.b)});
        }
    }
    return mesh;
}

ObjMesh makeWater() {
    ObjMesh mesh;
    mesh.beginGroup("water");
    constexpr int rings = 4, segments = 16;
    const uint32_t centre = mesh.addVertex({0, 0, 0}, {0, 1, 0}, 0.5f, 0.5f);
    for (int r = 1; r <= rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            const float a = 2 * pi * static_cast<float>(s) / segments;
            const float radius = static_cast<float>(r) / rings;
            mesh.addVertex({std::cos(a) * radius, 0, std::sin(a) * radius}, {0, 1, 0},
                           0.5f + 0.5f * std::cos(a) * radius, 0.5f + 0.5f * std::sin(a) * radius);
        }
    }
    auto ring = [&](int r, int s) { return static_cast<uint32_t>(1 + (r - 1) * segments + (s % segments)); };
    for (int s = 0; s < segments; ++s) {
        mesh.addFace({centre, ring(1, s + 1), ring(1, s)});
    }
    for (int r = 1; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            mesh.addFace({ring(r, s), ring(r, s + 1), ring(r + 1, s + 1)});
            mesh.addFace({ring(r, s), ring(r + 1, s + 1), ring(r + 1, s)});
        }
    }
    return mesh;
}

ObjMesh makeFir() {
    ObjMesh mesh;
    mesh.beginGroup("trunk");
    addTube(mesh, {0, -0.4f, 0}, 4.0f, 0.38f, 0.18f, 10, 3, barkRegion, 0.0f, 3);
    mesh.beginGroup("needles");
    constexpr int tiers = 6;
    for (int t = 0; t < tiers; ++t) {
        const float f = static_cast<float>(t) / tiers;
        const float bottom = 1.4f + f * 8.0f;
        const float radius = 3.4f * (1.0f - f * 0.82f);
        addTube(mesh, {0, bottom - 0.6f * (1 - f), 0}, 2.9f - f * 0.8f, radius, 0.05f, 14, 3, needleRegion,
                0.0f, 40 + static_cast<uint32_t>(t));
    }
    mesh.computeSmoothNormals();
    return mesh;
}

ObjMesh makeMaple() {
    ObjMesh mesh;
    mesh.beginGroup("trunk");
    addTube(mesh, {0, -3, 0}, 52, 6.0f, 3.2f, 12, 4, barkRegion, 4.0f, 5);
    mesh.beginGroup("branches");
    addTube(mesh, {1, 38, 0}, 28, 2.6f, 0.8f, 8, 2, barkRegion, 16.0f, 6);
    addTube(mesh, {-1, 36, 1}, 26, 2.4f, 0.8f, 8, 2, barkRegion, -15.0f, 7);
    mesh.beginGroup("crown");
    const Vec3 blobs[] = {{0, 78, 0}, {20, 68, 6}, {-19, 66, -4}, {4, 64, 20}, {-6, 66, -20}, {10, 92, -6}};
    const float sizes[] = {30, 22, 22, 20, 20, 17};
    for (size_t i = 0; i < 6; ++i) {
        addBlob(mesh, blobs[i], {sizes[i], sizes[i] * 0.8f, sizes[i]}, 0.28f, 22, 12, mapleLeafRegion, -1e9f,
                100 + static_cast<uint32_t>(i));
    }
    mesh.computeSmoothNormals();
    return mesh;
}

ObjMesh makeHazelnut() {
    ObjMesh mesh;
    mesh.beginGroup("stems");
    for (int i = 0; i < 5; ++i) {
        const float a = 2 * pi * static_cast<float>(i) / 5;
        addTube(mesh, {std::cos(a) * 1.5f, -1, std::sin(a) * 1.5f}, 11, 0.5f, 0.2f, 6, 2, barkRegion,
                std::cos(a) * 3.0f, 20 + static_cast<uint32_t>(i));
    }
    mesh.beginGroup("leaves");
    for (int i = 0; i < 8; ++i) {
        const float a = 2 * pi * static_cast<float>(i) / 8 + 0.4f;
        const float reach = 3.5f + 2.0f * hash01(static_cast<uint32_t>(i) + 9);
        const Vec3 centre{std::cos(a) * reach, 6.0f + 4.0f * hash01(static_cast<uint32_t>(i) + 31),
                          std::sin(a) * reach};
        addBlob(mesh, centre, {5.5f, 4.5f, 5.5f}, 0.3f, 16, 9, hazelLeafRegion, -0.5f,
                200 + static_cast<uint32_t>(i));
    }
    mesh.computeSmoothNormals();
    return mesh;
}

ObjMesh makeHighRockCliff() {
    // World = (0, -1, -0.6) + 0.17 * model: the massif rises beyond the pond, about 12 to 16 units from the
    // origin, just outside the fly-through's orbit, and is seen across the water from where the flight
    // starts.
    ObjMesh mesh;
    const Vec3 rocks[] = {{-6, 20, 82}, {30, 14, 78}, {-40, 12, 76}, {8, 28, 94}};
    const Vec3 radii[] = {{30, 34, 11}, {18, 24, 10}, {18, 20, 10}, {26, 42, 12}};
    const char* names[] = {"cliff_main", "cliff_east", "cliff_west", "cliff_back"};
    for (size_t i = 0; i < 4; ++i) {
        mesh.beginGroup(names[i]);
        addBlob(mesh, rocks[i], radii[i], 0.22f, 48, 24, rockRegion, 0.0f, 300 + static_cast<uint32_t>(i));
    }
    mesh.computeSmoothNormals();
    return mesh;
}

ObjMesh makeCliffFace() {
    ObjMesh mesh;
    mesh.beginGroup("cliff_face");
    addBlob(mesh, {0, 0, 0}, {4, 6, 2}, 0.3f, 12, 8, rockRegion, -1e9f, 400);
    mesh.computeSmoothNormals();
    return mesh;
}

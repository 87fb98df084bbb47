#include "Models.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Landscape.h"

namespace {

constexpr float pi = 3.14159265f;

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

namespace {

// A tube from `from` to `to`, its radius going from r0 to r1; quads around, bark wrapped once around and
// repeated along the length.
void addLimb(ObjMesh& mesh, Vec3 from, Vec3 to, float r0, float r1, int sides, const AtlasRegion& region) {
    const Vec3 axis = to - from;
    const Vec3 direction = normalize(axis);
    const Vec3 side =
        normalize(cross(direction, std::abs(direction.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0}));
    const Vec3 other = cross(direction, side);
    constexpr int rings = 2;
    const uint32_t first = static_cast<uint32_t>(mesh.positions.size());
    for (int r = 0; r <= rings; ++r) {
        const float t = static_cast<float>(r) / rings;
        const float radius = r0 + (r1 - r0) * t;
        for (int k = 0; k <= sides; ++k) {
            const float a = 2 * pi * static_cast<float>(k % sides) / sides;
            const Vec3 out = side * std::cos(a) + other * std::sin(a);
            mesh.addVertex(from + axis * t + out * radius, out, region.u(static_cast<float>(k) / sides),
                           region.v(t));
        }
    }
    for (int r = 0; r < rings; ++r) {
        for (int k = 0; k < sides; ++k) {
            const uint32_t a = first + r * (sides + 1) + k, b = a + 1, d = a + sides + 1, c = d + 1;
            mesh.addFace({a, d, c, b});
        }
    }
}

// A cut-out card: a quad around `centre` reaching `across` to the sides (the texture's u) and `along`
// lengthwise (its v). All four corners share `normal`, so foliage shades with the shape of its crown rather
// than as flat cards.
void addCard(ObjMesh& mesh, Vec3 centre, Vec3 across, Vec3 along, Vec3 normal, const AtlasRegion& region) {
    const uint32_t a = mesh.addVertex(centre - across - along, normal, region.u(0), region.v(0));
    const uint32_t b = mesh.addVertex(centre + across - along, normal, region.u(1), region.v(0));
    const uint32_t c = mesh.addVertex(centre + across + along, normal, region.u(1), region.v(1));
    const uint32_t d = mesh.addVertex(centre - across + along, normal, region.u(0), region.v(1));
    mesh.addFace({a, b, c, d});
}

// A unit vector in a direction picked by `key`.
Vec3 randomDirection(uint32_t key) {
    const float z = hash01(key) * 2.0f - 1.0f, a = hash01(key + 1) * 2 * pi;
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    return {r * std::cos(a), z, r * std::sin(a)};
}

// A cluster of leaf cards facing every way around `centre`, shaded as part of a crown around `crown`.
void addLeafCluster(ObjMesh& mesh, Vec3 centre, Vec3 crown, float size, int cards, const AtlasRegion& region,
                    uint32_t seed) {
    const Vec3 outward = normalize(centre - crown);
    for (int k = 0; k < cards; ++k) {
        const uint32_t key = seed * 97u + static_cast<uint32_t>(k) * 13u;
        const Vec3 facing = normalize(randomDirection(key) + outward * 0.6f);
        const Vec3 across =
            normalize(cross(facing, std::abs(facing.y) < 0.95f ? Vec3{0, 1, 0} : Vec3{1, 0, 0}));
        const Vec3 along = cross(facing, across);
        const Vec3 offset = randomDirection(key + 5) * (size * 0.45f);
        const float scale = size * (0.75f + 0.35f * hash01(key + 9));
        Vec3 normal = normalize(outward * 0.75f + facing * 0.25f);
        addCard(mesh, centre + offset, across * scale, along * scale, normal, region);
    }
}

} // namespace

ObjMesh makeFir() {
    // World = (5, 0, 0) + 0.3 * model: about four metres tall.
    ObjMesh mesh;
    mesh.beginGroup("trunk");
    addLimb(mesh, {0, -0.4f, 0}, {0, 13.2f, 0}, 0.38f, 0.05f, 10, barkRegion);
    mesh.computeSmoothNormals();
    mesh.beginGroup("needles");
    constexpr int tiers = 12;
    for (int t = 0; t < tiers; ++t) {
        const float f = static_cast<float>(t) / (tiers - 1);
        const float height = 1.4f + f * 10.8f;
        const float length = 3.9f * (1.0f - f * 0.8f);
        const int branches = 9 - t / 3;
        for (int b = 0; b < branches; ++b) {
            const uint32_t key = static_cast<uint32_t>(t * 16 + b) * 11u + 40u;
            const float angle = 2 * pi * (static_cast<float>(b) + 0.4f * hash01(key)) / branches + t * 0.9f;
            const Vec3 out{std::cos(angle), 0, std::sin(angle)};
            const Vec3 side{-out.z, 0, out.x};
            // Branches leave the trunk slightly upwards and droop towards their tips.
            auto at = [&](float s) {
                return Vec3{0, height, 0} + out * (length * s) +
                       Vec3{0, length * (0.25f * s - 0.55f * s * s), 0};
            };
            constexpr int pieces = 2;
            for (int k = 0; k < pieces; ++k) {
                const float s0 = static_cast<float>(k) / pieces, s1 = static_cast<float>(k + 1) / pieces;
                const Vec3 middle = at((s0 + s1) * 0.5f);
                const Vec3 along = (at(s1) - at(s0)) * 0.62f;
                const float width = length * 0.5f * (1.0f - 0.4f * s0);
                const Vec3 normal = normalize(Vec3{0, 1, 0} + out * 0.7f);
                addCard(mesh, middle, side * width, along, normal, needleRegion);
            }
        }
    }
    // The leader: two crossed sprigs pointing up.
    addCard(mesh, {0, 12.9f, 0}, {0.45f, 0, 0}, {0, 0.9f, 0}, {0, 1, 0}, needleRegion);
    addCard(mesh, {0, 12.9f, 0}, {0, 0, 0.45f}, {0, 0.9f, 0}, {0, 1, 0}, needleRegion);
    return mesh;
}

ObjMesh makeMaple() {
    // World = (5, 0, 5) + 0.04 * model: a trunk that forks into four limbs, each into two twigs, carrying a
    // crown of leaf clusters about four metres up.
    ObjMesh mesh;
    mesh.beginGroup("trunk");
    addLimb(mesh, {0, -3, 0}, {0.5f, 38, 0}, 6.0f, 3.8f, 12, barkRegion);
    mesh.beginGroup("branches");
    const Vec3 crown{0, 72, 0};
    std::vector<Vec3> twigEnds;
    for (int l = 0; l < 4; ++l) {
        const uint32_t key = static_cast<uint32_t>(l) * 17u + 500u;
        const float angle = 2 * pi * (static_cast<float>(l) + 0.3f * hash01(key)) / 4 + 0.4f;
        const Vec3 out{std::cos(angle), 0, std::sin(angle)};
        const Vec3 fork{out.x * 18.0f, 60.0f + 6.0f * hash01(key + 1), out.z * 18.0f};
        addLimb(mesh, {0.5f, 34, 0}, fork, 3.4f, 1.6f, 8, barkRegion);
        for (int w = 0; w < 2; ++w) {
            const float turn = angle + (w == 0 ? -0.5f : 0.5f);
            const Vec3 end{std::cos(turn) * 30.0f, 78.0f + 10.0f * hash01(key + 2 + w),
                           std::sin(turn) * 30.0f};
            addLimb(mesh, fork, end, 1.5f, 0.5f, 6, barkRegion);
            twigEnds.push_back(end);
        }
    }
    mesh.computeSmoothNormals();
    mesh.beginGroup("leaves");
    uint32_t seed = 100;
    for (const Vec3& end : twigEnds) {
        addLeafCluster(mesh, end, crown, 13.0f, 4, mapleLeafRegion, seed++);
    }
    // The rest of the crown: clusters spread through an ellipsoid shell around the twigs.
    for (int c = 0; c < 32; ++c) {
        const Vec3 d = randomDirection(static_cast<uint32_t>(c) * 7u + 900u);
        const float reach = 0.6f + 0.4f * hash01(static_cast<uint32_t>(c) + 950u);
        const Vec3 at{crown.x + d.x * 34.0f * reach, crown.y + d.y * 24.0f * reach + 4.0f,
                      crown.z + d.z * 34.0f * reach};
        addLeafCluster(mesh, at, crown, 13.0f, 3, mapleLeafRegion, seed++);
    }
    return mesh;
}

ObjMesh makeHazelnut() {
    // World = (-5, 0, 0) + 0.08 * model: a bush about a metre high of many stems with leaf clusters.
    ObjMesh mesh;
    mesh.beginGroup("stems");
    const Vec3 centre{0, 6, 0};
    std::vector<std::pair<Vec3, Vec3>> stems;
    for (int i = 0; i < 12; ++i) {
        const uint32_t key = static_cast<uint32_t>(i) * 23u + 700u;
        const float a = 2 * pi * (static_cast<float>(i) + 0.5f * hash01(key)) / 12;
        const Vec3 out{std::cos(a), 0, std::sin(a)};
        const Vec3 base = out * (0.8f * hash01(key + 1)) + Vec3{0, -1, 0};
        const Vec3 bend = out * (2.5f + 1.5f * hash01(key + 2)) + Vec3{0, 5.0f + 2.0f * hash01(key + 3), 0};
        const Vec3 tip = out * (4.5f + 2.5f * hash01(key + 4)) + Vec3{0, 9.0f + 4.0f * hash01(key + 5), 0};
        addLimb(mesh, base, bend, 0.35f, 0.22f, 5, barkRegion);
        addLimb(mesh, bend, tip, 0.22f, 0.08f, 5, barkRegion);
        stems.push_back({bend, tip});
    }
    mesh.computeSmoothNormals();
    mesh.beginGroup("leaves");
    uint32_t seed = 200;
    for (const auto& [bend, tip] : stems) {
        for (int k = 0; k < 3; ++k) {
            const float t = 0.3f + 0.33f * static_cast<float>(k);
            addLeafCluster(mesh, bend + (tip - bend) * t, centre, 2.6f, 3, hazelLeafRegion, seed++);
        }
    }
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

#pragma once
// The landscape's shared layout: the world height of the ground, the pond and the texture atlas regions.
// The scene places the terrain model at (-1, -0.4, 5.5) with scale 15 and the water at (0, -0.5, 3) with
// scale 2, so the pond is a hollow of radius 2 around (0, 3) below the water level -0.5.

#include <algorithm>
#include <cmath>

#include "AssetWriters.h"

constexpr float pondX = 0.0f, pondZ = 3.0f;
constexpr float waterLevel = -0.5f;

inline float smoothStep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// World height of the ground at (x, z): rolling meadow, a hollow for the pond, hills towards the edges and
// flat spots where the trees and the bush stand.
inline float groundHeight(float x, float z) {
    float h = fractalNoise(x * 0.16f, z * 0.16f, 4, 11) * 0.22f;
    // Hills ring the meadow beyond the fly-through's reach (it orbits the origin at up to 10.5) and close the
    // view.
    const float fromOrigin = std::hypot(x, z);
    h += smoothStep(11.5f, 17.0f, fromOrigin) * (2.0f + fractalNoise(x * 0.22f, z * 0.22f, 4, 17) * 1.6f);
    // The trees and the bush stand on level ground at height 0.
    constexpr float levelSpots[3][2] = {{5, 0}, {-5, 0}, {5, 5}};
    for (const auto& spot : levelSpots) {
        h *= smoothStep(0.5f, 2.5f, std::hypot(x - spot[0], z - spot[1]));
    }
    const float pond = std::hypot(x - pondX, z - pondZ);
    const float bowl = 1.0f - smoothStep(1.3f, 2.8f, pond);
    return h * (1.0f - bowl) + (-0.95f + 0.08f * fractalNoise(x, z, 2, 5)) * bowl;
}

// Atlas regions of terrain.dds in texture coordinates (u0, v0, u1, v1), inset so mip levels do not bleed.
struct AtlasRegion {
    float u0, v0, u1, v1;
    float u(float s) const { return u0 + (u1 - u0) * std::clamp(s, 0.0f, 1.0f); }
    float v(float t) const { return v0 + (v1 - v0) * std::clamp(t, 0.0f, 1.0f); }
};
constexpr int atlasSize = 2048;
constexpr float inset = 8.0f / atlasSize;
constexpr AtlasRegion groundRegion{0.0f + inset, 0.0f + inset, 0.5f - inset, 0.5f - inset};
constexpr AtlasRegion rockRegion{0.5f + inset, 0.0f + inset, 1.0f - inset, 0.5f - inset};
constexpr AtlasRegion barkRegion{0.0f + inset, 0.5f + inset, 0.25f - inset, 0.75f - inset};
constexpr AtlasRegion needleRegion{0.25f + inset, 0.5f + inset, 0.5f - inset, 0.75f - inset};
constexpr AtlasRegion mapleLeafRegion{0.5f + inset, 0.5f + inset, 0.75f - inset, 0.75f - inset};
constexpr AtlasRegion hazelLeafRegion{0.75f + inset, 0.5f + inset, 1.0f - inset, 0.75f - inset};

// The terrain model spans x and z in [-terrainExtent, terrainExtent]; the ground map covers it once.
constexpr float terrainExtent = 1.2f;
constexpr float terrainScale = 15.0f;
constexpr float terrainX = -1.0f, terrainY = -0.4f, terrainZ = 5.5f;

// Where the scene stands its objects (translation and uniform scale) and where its sun shines from: the
// ground map carries their shadows and the darkening at their feet for that sun.
struct Placement {
    float x, y, z, scale;
};
constexpr Placement firPlacement{5.0f, 0.0f, 0.0f, 0.3f};
constexpr Placement hazelPlacement{-5.0f, 0.0f, 0.0f, 0.08f};
constexpr Placement highRockPlacement{0.0f, -1.0f, -0.6f, 0.17f};
constexpr Placement maplePlacement{5.0f, 0.0f, 5.0f, 0.04f};
constexpr Vec3 sunDirection{0.4472136f, -0.8944272f, 0.0f}; // the direction the light travels

#pragma once
#include "AssetWriters.h"

// A square grid of values over the terrain's ground map, one per texel of its atlas region.
struct GroundGrid {
    int size = 0;
    std::vector<float> values;
    float& at(int x, int y) { return values[size_t(y) * size + x]; }
    // The value of the texel under world position (x, z).
    float atWorld(float x, float z) const;
};

// How much light reaches each texel of the ground map (1: all of it): the shadows the standing objects cast
// for the scene's sun, and the ambient light their feet take away from the ground around them. The ground
// colours of the terrain atlas are multiplied by it.
GroundGrid bakeGroundLight();

RgbaImage makeTerrainAtlas();
RgbaImage makeWaterNormalMap();
RgbaImage makeTiles();

/*
 * Declares the texture generators, each returning a complete RgbaImage held in memory.
 */
#pragma once
#include "AssetWriters.h"

RgbaImage makeTerrainAtlas();
RgbaImage makeWaterNormalMap();
RgbaImage makeTiles();

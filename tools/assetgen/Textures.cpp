/*
 * Computes textures pixel by pixel from noise, sines and fixed palettes, and returns each as a
 * filled RGBA image. The colour functions in the anonymous namespace map a position to a colour
 * and keep no state of their own. makeTerrainAtlas picks one of them by atlas region, while the
 * water and tile generators work out their values inline. All three store through putPixel, which
 * clamps and rounds, so the colour arithmetic before it may stray outside 0 to 1.
 */
#include "Textures.h"

#include <cmath>

#include "Landscape.h"

namespace {

struct Color {
    float r, g, b;
};
Color mixColor(Color a, Color b, float t) {
    // Callers pass raw noise sums such as n * 0.8 + 0.5 as the weight; unclamped, a weight of 1.2
    // would overshoot b.
    t = std::clamp(t, 0.0f, 1.0f);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Color scaleColor(Color c, float s) {
    return {c.r * s, c.g * s, c.b * s};
}

void putPixel(RgbaImage& image, int x, int y, Color c, float alpha = 1.0f) {
    uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
    p[0] = static_cast<uint8_t>(std::clamp(c.r, 0.0f, 1.0f) * 255.0f + 0.5f);
    p[1] = static_cast<uint8_t>(std::clamp(c.g, 0.0f, 1.0f) * 255.0f + 0.5f);
    p[2] = static_cast<uint8_t>(std::clamp(c.b, 0.0f, 1.0f) * 255.0f + 0.5f);
    p[3] = static_cast<uint8_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f);
}

Color groundColor(float wx, float wz) {
    const float h = groundHeight(wx, wz);
    const float e = 0.05f;
    // Steepness is the length of the forward-difference gradient, as rise over run. A rise of 0.05
    // along both axes over the 0.05 step gives about 1.41, inside the 1.1 to 1.9 band where rock
    // fades in.
    const float slope = std::hypot(groundHeight(wx + e, wz) - h, groundHeight(wx, wz + e) - h) / e;
    const float n = fractalNoise(wx * 3.0f, wz * 3.0f, 5, 71);
    const float fine = fractalNoise(wx * 22.0f, wz * 22.0f, 3, 73);
    Color grass = mixColor({0.20f, 0.36f, 0.10f}, {0.42f, 0.52f, 0.18f}, n * 0.8f + 0.5f);
    grass = mixColor(grass, {0.52f, 0.50f, 0.26f},
                     smoothStep(0.3f, 0.8f, fractalNoise(wx * 0.7f, wz * 0.7f, 3, 79)));
    grass = scaleColor(grass, 0.85f + 0.3f * fine);
    const Color mud =
        scaleColor(mixColor({0.24f, 0.19f, 0.13f}, {0.36f, 0.30f, 0.20f}, n + 0.5f), 0.9f + 0.2f * fine);
    const Color sand = scaleColor({0.62f, 0.55f, 0.40f}, 0.9f + 0.2f * fine);
    const Color rock = scaleColor({0.45f, 0.44f, 0.42f}, 0.8f + 0.4f * fine);
    Color c = grass;
    // The layers go on in order, each covering the ones before, so steep ground turns to rock even
    // where it is low. The height edges run from high to low to make the weight grow as the ground
    // drops. Sand is complete at -0.42 and mud starts at -0.45, which leaves a thin band of pure
    // sand between them.
    c = mixColor(c, sand, smoothStep(-0.15f, -0.42f, h));
    c = mixColor(c, mud, smoothStep(-0.45f, -0.7f, h));
    c = mixColor(c, rock, smoothStep(1.1f, 1.9f, slope));
    return c;
}

Color rockColor(float s, float t) {
    // The sine makes about 9.5 bands over t from 0 to 1 (60 / 2π); the noise added to its phase
    // bends them so they don't run as straight lines.
    const float strata = std::sin(t * 60.0f + fractalNoise(s * 6.0f, t * 6.0f, 3, 91) * 6.0f) * 0.5f + 0.5f;
    const float n = fractalNoise(s * 24.0f, t * 24.0f, 5, 93);
    Color c = mixColor({0.36f, 0.34f, 0.32f}, {0.60f, 0.57f, 0.52f}, 0.5f + n * 0.7f);
    c = mixColor(c, {0.50f, 0.45f, 0.38f}, strata * 0.35f);
    return mixColor(c, {0.30f, 0.40f, 0.20f},
                    smoothStep(0.35f, 0.6f, fractalNoise(s * 5.0f, t * 5.0f, 3, 95)) * 0.5f);
}

Color barkColor(float s, float t) {
    // Noise is sampled ten times as densely along s as along t, which stretches its features into
    // streaks running along t.
    const float streak = fractalNoise(s * 40.0f, t * 4.0f, 4, 101);
    return scaleColor(mixColor({0.22f, 0.15f, 0.10f}, {0.42f, 0.32f, 0.22f}, 0.5f + streak),
                      0.8f + 0.3f * streak);
}

Color needleColor(float s, float t) {
    // Slanted stripes: s counts three times as much as t in the phase, giving about 86 stripes
    // across s and 29 along t.
    const float needles = std::sin((s * 3.0f + t) * 180.0f) * 0.5f + 0.5f;
    const float n = fractalNoise(s * 16.0f, t * 16.0f, 4, 111);
    return scaleColor(mixColor({0.06f, 0.20f, 0.10f}, {0.16f, 0.34f, 0.16f}, 0.5f + n),
                      0.75f + 0.35f * needles);
}

// Blends a into b by broad blotches, then lays patches of c on top. It uses seed, seed + 1 and
// seed + 2, so calls meant to look unrelated need seeds at least three apart.
Color leafColor(float s, float t, Color a, Color b, Color c, uint32_t seed) {
    const float blotch = fractalNoise(s * 10.0f, t * 10.0f, 4, seed);
    const float detail = fractalNoise(s * 60.0f, t * 60.0f, 2, seed + 1);
    Color leaf = mixColor(a, b, smoothStep(-0.2f, 0.3f, blotch));
    leaf = mixColor(leaf, c, smoothStep(0.25f, 0.5f, fractalNoise(s * 4.0f, t * 4.0f, 3, seed + 2)));
    return scaleColor(leaf, 0.75f + 0.45f * detail);
}

} // namespace

RgbaImage makeTerrainAtlas() {
    RgbaImage image{atlasSize, atlasSize, std::vector<uint8_t>(size_t(atlasSize) * atlasSize * 4)};
    // Layout: the upper half holds ground on the left and rock on the right, the next quarter
    // holds four square cells, and the last quarter is a strip of ground colour. Changing these
    // regions moves the areas that texture coordinates must address.
    const int half = atlasSize / 2, quarter = atlasSize / 4;
    for (int y = 0; y < atlasSize; ++y) {
        for (int x = 0; x < atlasSize; ++x) {
            Color c;
            if (y < half && x < half) {
                // Maps columns 0 to half onto -1 to 1 around terrainX, so column half / 2 lands
                // exactly on terrainX; rows do the same for terrainZ.
                const float wx =
                    terrainX + terrainScale * terrainExtent * (static_cast<float>(x) / half * 2.0f - 1.0f);
                const float wz =
                    terrainZ + terrainScale * terrainExtent * (static_cast<float>(y) / half * 2.0f - 1.0f);
                c = groundColor(wx, wz);
            } else if (y < half) {
                c = rockColor(static_cast<float>(x - half) / half, static_cast<float>(y) / half);
            } else if (y < half + quarter) {
                // The remainder restarts s at 0 in each cell while x / quarter picks the cell.
                // With a quarter of 256, x = 600 falls in cell 2 at s = 88 / 256, about 0.34.
                const float s = static_cast<float>(x % quarter) / quarter,
                            t = static_cast<float>(y - half) / quarter;
                switch (x / quarter) {
                case 0:
                    c = barkColor(s, t);
                    break;
                case 1:
                    c = needleColor(s, t);
                    break;
                case 2:
                    c = leafColor(s, t, {0.55f, 0.16f, 0.06f}, {0.85f, 0.45f, 0.10f}, {0.42f, 0.45f, 0.12f},
                                  121);
                    break;
                default:
                    c = leafColor(s, t, {0.16f, 0.36f, 0.08f}, {0.36f, 0.56f, 0.16f}, {0.50f, 0.55f, 0.20f},
                                  131);
                    break;
                }
            } else {
                // Here pixel positions are scaled straight to ground coordinates, 100 pixels to a
                // unit, without the terrain's offset or extent.
                c = groundColor(static_cast<float>(x) * 0.01f, static_cast<float>(y) * 0.01f);
            }
            putPixel(image, x, y, c);
        }
    }
    return image;
}

RgbaImage makeWaterNormalMap() {
    constexpr int size = 512;
    RgbaImage image{size, size, std::vector<uint8_t>(size_t(size) * size * 4)};
    struct Wave {
        int kx, ky;
        float amplitude, phase;
    };
    std::vector<Wave> waves;
    for (uint32_t i = 0; i < 24; ++i) {
        // Each wave reads its own three hash inputs, so skipping one leaves the others unchanged.
        // The cast makes the wave numbers whole, which the tiling depends on.
        const int kx = static_cast<int>(hash01(i * 3 + 1) * 14.0f) - 7;
        const int ky = static_cast<int>(hash01(i * 3 + 2) * 14.0f) - 7;
        // A wave with both numbers zero is constant over the image and would add nothing to the
        // slope.
        if (kx == 0 && ky == 0) {
            continue;
        }
        const float frequency = std::hypot(static_cast<float>(kx), static_cast<float>(ky));
        // Amplitude falls with the square of the frequency, so long waves dominate: (1, 0) gets
        // 1/3 and (3, 4) gets 1/27.
        waves.push_back({kx, ky, 1.0f / (frequency * frequency + 2.0f), hash01(i * 3 + 3) * 6.2831853f});
    }
    // The map tiles seamlessly: every wave has a whole number of periods across the image. Bytes store the
    // tangent-space normal as n * 0.5 + 0.5; the scene samples it through an sRGB format and its water shader
    // encodes the sample to sRGB again to recover these bytes.
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Sums the exact derivatives of the sine waves instead of differencing a height image,
            // so edge pixels need no neighbours.
            float dx = 0, dy = 0;
            for (const Wave& w : waves) {
                // The float factor comes first so that the division by size keeps its fraction;
                // dividing the integer sum alone would truncate it.
                const float phase = 6.2831853f * (w.kx * x + w.ky * y) / size + w.phase;
                const float c = std::cos(phase) * w.amplitude * 6.2831853f;
                dx += c * w.kx;
                dy += c * w.ky;
            }
            // The normal leans against the slope, with 0.06 setting the strength. Zero slope gives
            // (0, 0, 1), stored as 128, 128, 255.
            const Vec3 n = normalize({-dx * 0.06f, -dy * 0.06f, 1.0f});
            putPixel(image, x, y, {n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f});
        }
    }
    return image;
}

RgbaImage makeTiles() {
    constexpr int size = 512, tile = 64;
    RgbaImage image{size, size, std::vector<uint8_t>(size_t(size) * size * 4)};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int tx = x / tile, ty = y / tile;
            // Grout fills the first three columns and rows of each 64-pixel tile: x = 130 leaves
            // remainder 2 and is grout, x = 131 is stone. As 512 is eight whole tiles, the grid
            // continues across a repeat.
            const bool grout = x % tile < 3 || y % tile < 3;
            // Hashing the tile indices, not the pixel, gives a whole tile one shade; tile (1, 2)
            // hashes 65. The multipliers give each of the 64 tiles a different input.
            const float shade = 0.7f + 0.3f * hash01(static_cast<uint32_t>(tx * 31 + ty * 17));
            const float n = fractalNoise(x * 0.08f, y * 0.08f, 3, 141) * 0.08f;
            const Color stone = scaleColor({0.66f, 0.60f, 0.52f}, shade + n);
            putPixel(image, x, y, grout ? Color{0.25f, 0.24f, 0.22f} : stone, 1.0f);
        }
    }
    return image;
}

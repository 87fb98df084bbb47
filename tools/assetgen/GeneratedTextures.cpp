/*
 * Paints the terrain atlas, the water normal map and the tile texture texel by texel from seeded
 * noise. Colour functions return floats that may stray outside 0 to 1, and putPixel clamps and
 * rounds them to bytes. makeTerrainAtlas first has bakeGroundLight build the standing models and
 * project their triangles onto a grid the size of the ground map, then picks a colour function by
 * the texel's place in the atlas. That layout has to agree with the regions in Landscape.h, from
 * which the models take their texture coordinates.
 */
#include "GeneratedTextures.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Landscape.h"
#include "Models.h"

namespace {

struct Color {
    float r, g, b;
};
Color mixColor(Color a, Color b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Color scaleColor(Color c, float s) {
    return {c.r * s, c.g * s, c.b * s};
}

void putPixel(RgbaImage& image, int x, int y, Color c, float alpha = 1.0f) {
    // There is no bounds check, so x and y have to lie inside the image. Adding 0.5 below rounds
    // to the nearest byte: a channel of 0.5 is stored as 128.
    uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
    p[0] = static_cast<uint8_t>(std::clamp(c.r, 0.0f, 1.0f) * 255.0f + 0.5f);
    p[1] = static_cast<uint8_t>(std::clamp(c.g, 0.0f, 1.0f) * 255.0f + 0.5f);
    p[2] = static_cast<uint8_t>(std::clamp(c.b, 0.0f, 1.0f) * 255.0f + 0.5f);
    p[3] = static_cast<uint8_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f);
}

Color groundColor(float wx, float wz) {
    const float h = groundHeight(wx, wz);
    const float e = 0.05f;
    // Forward differences over 0.05 world units give rise over run, where 1 means 45 degrees. The
    // rock below therefore sets in at about 48 degrees and covers fully at about 62.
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
    // The edges for sand and mud run downwards, so their weight grows as the ground falls: at h =
    // -0.285 sand has a weight of 0.5. Order matters, since each layer covers those before it: mud
    // replaces sand in the pond, and steep ground ends as rock at any height.
    c = mixColor(c, sand, smoothStep(-0.15f, -0.42f, h));
    c = mixColor(c, mud, smoothStep(-0.45f, -0.7f, h));
    c = mixColor(c, rock, smoothStep(1.1f, 1.9f, slope));
    return c;
}

Color rockColor(float s, float t) {
    // The sine gives about 9.5 bands over the region's height (60 / 2 pi). Noise in its phase
    // shifts them by up to 6 radians, nearly a whole band, so they look folded rather than ruled.
    const float strata = std::sin(t * 60.0f + fractalNoise(s * 6.0f, t * 6.0f, 3, 91) * 6.0f) * 0.5f + 0.5f;
    const float n = fractalNoise(s * 24.0f, t * 24.0f, 5, 93);
    Color c = mixColor({0.36f, 0.34f, 0.32f}, {0.60f, 0.57f, 0.52f}, 0.5f + n * 0.7f);
    c = mixColor(c, {0.50f, 0.45f, 0.38f}, strata * 0.35f);
    return mixColor(c, {0.30f, 0.40f, 0.20f},
                    smoothStep(0.35f, 0.6f, fractalNoise(s * 5.0f, t * 5.0f, 3, 95)) * 0.5f);
}

Color barkColor(float s, float t) {
    // Noise runs ten times faster across the trunk than along it, which stretches its blotches
    // into lengthwise streaks.
    const float streak = fractalNoise(s * 40.0f, t * 4.0f, 4, 101);
    return scaleColor(mixColor({0.22f, 0.15f, 0.10f}, {0.42f, 0.32f, 0.22f}, 0.5f + streak),
                      0.8f + 0.3f * streak);
}

// Uses seed to seed + 2 as starting seeds for its three noise patterns. Blotches blend a into b,
// and a broader pattern then lays patches of c over both.
Color leafColor(float s, float t, Color a, Color b, Color c, uint32_t seed) {
    const float blotch = fractalNoise(s * 10.0f, t * 10.0f, 4, seed);
    const float detail = fractalNoise(s * 60.0f, t * 60.0f, 2, seed + 1);
    Color leaf = mixColor(a, b, smoothStep(-0.2f, 0.3f, blotch));
    leaf = mixColor(leaf, c, smoothStep(0.25f, 0.5f, fractalNoise(s * 4.0f, t * 4.0f, 3, seed + 2)));
    return scaleColor(leaf, 0.75f + 0.45f * detail);
}

// Maps a world coordinate to the ground map's texels, 1024 across 36 world units: the terrain's
// centre lands on 512 and centre + 18 on 1024. Results outside the map are not clamped here;
// fillTriangle and atWorld each deal with them.
float texelOf(float world, float centre) {
    return ((world - centre) / (terrainScale * terrainExtent) + 1.0f) * 0.5f * (atlasSize / 2);
}

// Sets every texel whose centre lies inside the triangle (given in texel coordinates) to 1.
void fillTriangle(GroundGrid& grid, const float (&x)[3], const float (&y)[3]) {
    // Twice the signed area. Dividing both weights by it cancels the sign, so either winding
    // fills, while triangles that project to a line are skipped before the division.
    const float area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (std::abs(area) < 1e-6f) {
        return;
    }
    // Clipping the bounding box to the grid lets shadows run off the map without writing outside
    // it.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}))));
    const int x1 = std::min(grid.size - 1, static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}))));
    const int y1 = std::min(grid.size - 1, static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}))));
    for (int ty = y0; ty <= y1; ++ty) {
        for (int tx = x0; tx <= x1; ++tx) {
            const float px = tx + 0.5f, py = ty + 0.5f;
            const float w1 = ((px - x[0]) * (y[2] - y[0]) - (py - y[0]) * (x[2] - x[0])) / area;
            const float w2 = ((py - y[0]) * (x[1] - x[0]) - (px - x[0]) * (y[1] - y[0])) / area;
            // w1 and w2 are the weights of corners 1 and 2, and corner 0 has the rest. Edges count
            // as inside, so neighbouring triangles may both set a texel, which is harmless because
            // the value is 1 either way.
            if (w1 >= 0 && w2 >= 0 && w1 + w2 <= 1) {
                grid.at(tx, ty) = 1.0f;
            }
        }
    }
}

// Three box blurs of the given radius approach a Gaussian: soft edges for shadows and occlusion.
void blur(GroundGrid& grid, int radius) {
    // Averages are collected here first, because the running sum still has to read the unblurred
    // values behind the current texel.
    std::vector<float> line(grid.size);
    for (int pass = 0; pass < 3; ++pass) {
        for (int axis = 0; axis < 2; ++axis) {
            for (int row = 0; row < grid.size; ++row) {
                auto value = [&](int i) -> float& { return axis == 0 ? grid.at(i, row) : grid.at(row, i); };
                float sum = 0;
                for (int i = -radius; i <= radius; ++i) {
                    sum += value(std::clamp(i, 0, grid.size - 1));
                }
                for (int i = 0; i < grid.size; ++i) {
                    line[i] = sum / (2 * radius + 1);
                    // Slides the window by one texel, so the cost does not grow with the radius.
                    // Indices past either end repeat the border value, which keeps a uniform grid
                    // uniform.
                    sum += value(std::min(i + radius + 1, grid.size - 1)) - value(std::max(i - radius, 0));
                }
                for (int i = 0; i < grid.size; ++i) {
                    value(i) = line[i];
                }
            }
        }
    }
}

} // namespace

GroundGrid bakeGroundLight() {
    const int size = atlasSize / 2;
    GroundGrid shadow{size, std::vector<float>(size_t(size) * size, 0.0f)};
    GroundGrid feet = shadow;
    const struct {
        ObjMesh (*make)();
        Placement placement;
    } objects[] = {{makeFir, firPlacement},
                   {makeHazelnut, hazelPlacement},
                   {makeHighRockCliff, highRockPlacement},
                   {makeMaple, maplePlacement}};
    constexpr float feetHeight = 0.5f; // parts this close above the ground darken it by standing on it
    for (const auto& object : objects) {
        const ObjMesh mesh = object.make();
        const Placement& at = object.placement;
        // Shadows fall on a level plane at this height, not on the uneven ground around the
        // object.
        const float ground = groundHeight(at.x, at.z);
        for (const auto& group : mesh.groups) {
            for (const auto& face : group.faces) {
                for (size_t k = 1; k + 1 < face.size(); ++k) {
                    float sx[3], sy[3], fx[3], fy[3];
                    bool nearGround = false;
                    const uint32_t corners[3] = {face[0], face[k], face[k + 1]};
                    for (int c = 0; c < 3; ++c) {
                        const Vec3 local = mesh.positions[corners[c]];
                        const Vec3 p{at.x + at.scale * local.x, at.y + at.scale * local.y,
                                     at.z + at.scale * local.z};
                        // Along the sun's rays down to the ground's height at the object's foot.
                        const float along = (p.y - ground) / -sunDirection.y;
                        // With this sun a point moves half a unit towards +x for each unit of
                        // height, so a treetop 4 units up casts its shadow 2 units away.
                        sx[c] = texelOf(p.x + sunDirection.x * along, terrainX);
                        sy[c] = texelOf(p.z + sunDirection.z * along, terrainZ);
                        fx[c] = texelOf(p.x, terrainX);
                        fy[c] = texelOf(p.z, terrainZ);
                        nearGround = nearGround || p.y - ground < feetHeight;
                    }
                    // The whole triangle counts as solid: the transparent parts of leaf cards cast
                    // shadow too.
                    fillTriangle(shadow, sx, sy);
                    // One low corner is enough to mark the whole triangle, seen straight from
                    // above.
                    if (nearGround) {
                        fillTriangle(feet, fx, fy);
                    }
                }
            }
        }
    }
    // Three passes spread a value by three times the radius: about 0.1 world units for the crisp
    // shadows and 0.63 for the soft darkening at the feet.
    blur(shadow, 1);
    blur(feet, 6);
    GroundGrid light = shadow;
    for (size_t i = 0; i < light.values.size(); ++i) {
        // The two effects multiply, so a texel with both at full strength keeps 0.5 * 0.6 = 0.3 of
        // its light and the ground is never painted black.
        light.values[i] = (1.0f - 0.5f * shadow.values[i]) * (1.0f - 0.4f * feet.values[i]);
    }
    return light;
}

// A texel of a cut-out card: its colour, and whether the card is solid there.
struct CardTexel {
    Color color;
    bool solid;
};

float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    // Position of the nearest point along the segment, held between its ends. The ends must
    // differ, or this divides by zero.
    const float h = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(px - ax - dx * h, py - ay - dy * h);
}

// A fir sprig along the card's length (t): a twig down the middle with needles slanting forward on both
// sides; the tips shorten towards the sprig's end.
CardTexel needleSprig(float s, float t) {
    const Color dark{0.05f, 0.17f, 0.08f}, light{0.15f, 0.32f, 0.14f};
    const float n = fractalNoise(s * 16.0f, t * 16.0f, 3, 111);
    const Color needle = mixColor(dark, light, 0.5f + n);
    if (std::abs(s - 0.5f) < 0.018f) {
        return {{0.25f, 0.18f, 0.11f}, true};
    }
    constexpr int needles = 48;
    // Depends on the texel's own t, not on the needle's root: from 0.42 at the base down to 0.231
    // at the tip.
    const float reach = 0.42f * (1.0f - 0.45f * t * t);
    // Even needles go right and odd ones left. The first hit returns, so needles nearer the base
    // lie on top where they cross.
    for (int k = 0; k < needles; ++k) {
        const float along = (static_cast<float>(k) + 0.5f * hash01(static_cast<uint32_t>(k) + 500)) / needles;
        const float side = k % 2 == 0 ? 1.0f : -1.0f;
        const float length = reach * (0.75f + 0.25f * hash01(static_cast<uint32_t>(k) + 600));
        if (segmentDistance(s, t, 0.5f, along, 0.5f + side * length * 0.8f, along + length * 0.6f) < 0.011f) {
            return {scaleColor(needle, 0.8f + 0.4f * hash01(static_cast<uint32_t>(k) + 700)), true};
        }
    }
    // Empty texels keep a needle colour because halve averages colour without regard to alpha;
    // black here would darken the sprig's edges in the smaller mip levels.
    return {needle, false};
}

// A cluster of leaves on a card: `lobes` 5 gives maple-like leaves, 0 oval serrated ones.
CardTexel leafCluster(float s, float t, int lobes, Color a, Color b, Color c, uint32_t seed) {
    const Color base = leafColor(s, t, a, b, c, seed);
    constexpr int leaves = 13;
    // The first leaf hit wins, so the highest k lies on top and leaf 0, fixed at the centre, is at
    // the bottom.
    for (int k = leaves - 1; k >= 0; --k) {
        // A leaf draws its random values from key to key + 4. The step of 7 keeps the keys of
        // different leaves apart.
        const uint32_t key = seed * 31u + static_cast<uint32_t>(k) * 7u;
        const float angle = static_cast<float>(k) * 2.3999632f + hash01(key) * 0.8f; // golden angle
        const float distance = k == 0 ? 0.0f : 0.14f + 0.24f * hash01(key + 1);
        const float cx = 0.5f + std::cos(angle) * distance, cy = 0.5f + std::sin(angle) * distance;
        const float size = 0.13f + 0.05f * hash01(key + 2);
        const float turn = hash01(key + 3) * 6.2831853f;
        const float dx = s - cx, dy = t - cy;
        // Moves the texel into the leaf's own frame, turned and scaled so that the outline lies at
        // a radius of about 1.
        const float u = (dx * std::cos(turn) + dy * std::sin(turn)) / size;
        const float v = (-dx * std::sin(turn) + dy * std::cos(turn)) / size;
        const float phi = std::atan2(v, u);
        const float r = std::hypot(u, v);
        // Runs from 0 at a lobe's tip to 1 midway between two tips. Adding 100.5 keeps the fmod
        // argument positive for negative angles and puts a tip at phi = 0.
        const float lobe = std::abs(std::fmod(phi / 6.2831853f * lobes + 100.5f, 1.0f) - 0.5f) * 2.0f;
        // The lobed outline goes from 1 at the tips to 0.45 in the notches. The oval one reaches 1
        // along u and about 0.67 across, with 28 small teeth; its 1e-6 avoids 0 / 0 at the exact
        // centre.
        const float edge = lobes > 0
                               ? 0.45f + 0.55f * std::pow(1.0f - lobe, 1.6f)
                               : 1.0f / std::sqrt(u * u / (r * r + 1e-6f) + 2.2f * v * v / (r * r + 1e-6f)) *
                                     (1.0f + 0.04f * std::sin(phi * 28.0f));
        if (r < edge) {
            // Veins: darker lines from the stalk outwards.
            const float vein = lobes > 0 ? std::abs(std::sin(phi * lobes * 0.5f)) : std::abs(v) * 3.0f;
            const float shade = 0.85f + 0.3f * hash01(key + 4) - 0.12f * std::exp(-vein * 12.0f);
            const float rim = r > edge * 0.88f ? 0.7f : 1.0f; // a darker margin separates overlapping leaves
            return {scaleColor(base, shade * rim * (0.8f + 0.2f * r)), true};
        }
    }
    return {base, false};
}

// Positions beyond the map read its nearest border texel.
float GroundGrid::atWorld(float x, float z) const {
    const int tx = std::clamp(static_cast<int>(texelOf(x, terrainX)), 0, size - 1);
    const int ty = std::clamp(static_cast<int>(texelOf(z, terrainZ)), 0, size - 1);
    return values[size_t(ty) * size + tx];
}

RgbaImage makeTerrainAtlas() {
    // Baked once, before the loop, as it builds four whole models. The ground map starts at the
    // atlas origin, so atlas x and y index the grid directly.
    GroundGrid groundLight = bakeGroundLight();
    RgbaImage image{atlasSize, atlasSize, std::vector<uint8_t>(size_t(atlasSize) * atlasSize * 4)};
    const int half = atlasSize / 2, quarter = atlasSize / 4;
    for (int y = 0; y < atlasSize; ++y) {
        for (int x = 0; x < atlasSize; ++x) {
            Color c;
            if (y < half && x < half) {
                // The inverse of texelOf, so colours and baked shadows line up on the same texels.
                const float wx =
                    terrainX + terrainScale * terrainExtent * (static_cast<float>(x) / half * 2.0f - 1.0f);
                const float wz =
                    terrainZ + terrainScale * terrainExtent * (static_cast<float>(y) / half * 2.0f - 1.0f);
                c = scaleColor(groundColor(wx, wz), groundLight.at(x, y));
            } else if (y < half) {
                c = rockColor(static_cast<float>(x - half) / half, static_cast<float>(y) / half);
            } else if (y < half + quarter) {
                const float s = static_cast<float>(x % quarter) / quarter,
                            t = static_cast<float>(y - half) / quarter;
                // Bark, then the cut-out cards: fir sprigs, maple leaves in autumn colours, hazel leaves.
                CardTexel card{barkColor(s, t), true};
                switch (x / quarter) {
                case 1:
                    card = needleSprig(s, t);
                    break;
                case 2:
                    card = leafCluster(s, t, 5, {0.55f, 0.16f, 0.06f}, {0.85f, 0.45f, 0.10f},
                                       {0.42f, 0.45f, 0.12f}, 121);
                    break;
                case 3:
                    card = leafCluster(s, t, 0, {0.16f, 0.36f, 0.08f}, {0.36f, 0.56f, 0.16f},
                                       {0.50f, 0.55f, 0.20f}, 131);
                    break;
                default:
                    break;
                }
                // Alpha is fully on or off here; intermediate values first appear when halve
                // averages the mip levels.
                putPixel(image, x, y, card.color, card.solid ? 1.0f : 0.0f);
                continue;
            } else {
                // The bottom quarter belongs to none of the regions in Landscape.h and is filled
                // with opaque ground colours.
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
        // Whole numbers from -7 to 6, or 7 should the hash reach exactly 1. Fractions would break
        // the tiling.
        const int kx = static_cast<int>(hash01(i * 3 + 1) * 14.0f) - 7;
        const int ky = static_cast<int>(hash01(i * 3 + 2) * 14.0f) - 7;
        // A wave with no periods either way is a constant height and adds no slope.
        if (kx == 0 && ky == 0) {
            continue;
        }
        const float frequency = std::hypot(static_cast<float>(kx), static_cast<float>(ky));
        // Longer waves are higher: frequency 1 gets an amplitude of 1/3, frequency 5 only 1/27.
        waves.push_back({kx, ky, 1.0f / (frequency * frequency + 2.0f), hash01(i * 3 + 3) * 6.2831853f});
    }
    // The map tiles seamlessly: every wave has a whole number of periods across the image. Bytes store the
    // tangent-space normal as n * 0.5 + 0.5; the scene samples it through an sRGB format and its water shader
    // encodes the sample to sRGB again to recover these bytes.
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            float dx = 0, dy = 0;
            for (const Wave& w : waves) {
                const float phase = 6.2831853f * (w.kx * x + w.ky * y) / size + w.phase;
                // The surface is a sum of sines, so its slope is a sum of cosines, each scaled by
                // 2 pi and its wave numbers.
                const float c = std::cos(phase) * w.amplitude * 6.2831853f;
                dx += c * w.kx;
                dy += c * w.ky;
            }
            // The factor 0.06 sets how rough the water looks. Level water would give (0, 0, 1),
            // stored as 128, 128, 255.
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
            // Each tile carries grout on its low x and y sides only; the next tile closes the
            // others. As 512 is a multiple of 64, this also holds where the image repeats.
            const bool grout = x % tile < 3 || y % tile < 3;
            // One key per tile gives it a single shade. Across the 8 x 8 tiles no two keys
            // coincide, since 31 and 17 share no factor and the indices stay below 17.
            const float shade = 0.7f + 0.3f * hash01(static_cast<uint32_t>(tx * 31 + ty * 17));
            const float n = fractalNoise(x * 0.08f, y * 0.08f, 3, 141) * 0.08f;
            const Color stone = scaleColor({0.66f, 0.60f, 0.52f}, shade + n);
            putPixel(image, x, y, grout ? Color{0.25f, 0.24f, 0.22f} : stone, 1.0f);
        }
    }
    return image;
}

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Triangulation.h"

namespace {
// The face's triangles as corner indices, or nothing when the work ran out.
std::vector<uint32_t> split(const std::vector<std::array<float, 3>>& corners, uint64_t work = 1u << 20) {
    FaceSplitter splitter;
    splitter.workLeft = work;
    std::vector<uint32_t> triangles(3 * (corners.size() - 2));
    if (!triangulateFace(splitter, corners.data(), corners.size(), triangles.data())) {
        return {};
    }
    return triangles;
}

// Twice the area the triangles cover in the z = 0 plane, each counted by its winding.
double coveredArea(const std::vector<std::array<float, 3>>& corners, const std::vector<uint32_t>& triangles) {
    double area = 0;
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        const auto& a = corners[triangles[i]];
        const auto& b = corners[triangles[i + 1]];
        const auto& c = corners[triangles[i + 2]];
        area += (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    }
    return area;
}
} // namespace

// Each kind of face splits into triangles that cover it exactly once, with its own winding.
TEST(Triangulation, FacesSplitIntoTrianglesCoveringThemOnce) {
    const struct {
        const char* name;
        std::vector<std::array<float, 3>> corners;
        double twiceArea;
    } cases[] = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1},
        {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 2},
        {"hexagon", {{2, 0, 0}, {1, 2, 0}, {-1, 2, 0}, {-2, 0, 0}, {-1, -2, 0}, {1, -2, 0}}, 24},
        {"L", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, 6},
        {"comb",
         {{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {2.5f, 1, 0}, {2, 2, 0}, {1.5f, 1, 0}, {1, 2, 0}, {0, 2, 0}},
         10},
    };
    for (const auto& c : cases) {
        const std::vector<uint32_t> triangles = split(c.corners);
        ASSERT_EQ(triangles.size(), 3 * (c.corners.size() - 2)) << c.name;
        EXPECT_DOUBLE_EQ(coveredArea(c.corners, triangles), c.twiceArea) << c.name;
    }
}

// A convex quad is cut along its shorter diagonal.
TEST(Triangulation, AQuadIsCutAlongItsShorterDiagonal) {
    EXPECT_EQ(split({{0, 0, 0}, {4, 0, 0}, {5, 1, 0}, {1, 1, 0}}), (std::vector<uint32_t>{0, 1, 3, 1, 2, 3}));
    EXPECT_EQ(split({{0, 0, 0}, {4, 0, 0}, {1, 1, 0}, {-3, 1, 0}}),
              (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

// Ear clipping is paid from the work left: a concave face with none left is not split.
TEST(Triangulation, AConcaveFaceBeyondTheWorkLeftIsNotSplit) {
    const std::vector<std::array<float, 3>> l = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0},
                                                 {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    EXPECT_TRUE(split(l, 0).empty());
    EXPECT_FALSE(split(l).empty());
}

namespace {

// A strip wound `turns` times round the middle, as a simple polygon of `corners` corners: out along its
// outer edge, back along its inner one. Every corner of the inner edge is reflex, and each ear of the outer
// edge holds a corner of the inner edge in its triangle except at the strip's ends.
std::vector<std::array<float, 3>> spiral(size_t corners, double turns) {
    std::vector<std::array<float, 3>> outer, inner;
    const size_t side = corners / 2;
    for (size_t i = 0; i < side; ++i) {
        const double t = double(i) / double(side - 1);
        const double angle = 6.283185307179586 * turns * t;
        const double radius = 1.0 + turns * t;
        outer.push_back(
            {float((radius + 0.4) * std::cos(angle)), float((radius + 0.4) * std::sin(angle)), 0});
        inner.push_back({float(radius * std::cos(angle)), float(radius * std::sin(angle)), 0});
    }
    std::vector<std::array<float, 3>> polygon(outer.begin(), outer.end());
    polygon.insert(polygon.end(), inner.rbegin(), inner.rend());
    return polygon;
}

// A comb of `teeth` long thin teeth on a spine.
std::vector<std::array<float, 3>> comb(size_t teeth) {
    std::vector<std::array<float, 3>> polygon = {{0, 0, 0}, {float(teeth), 0, 0}};
    for (size_t tooth = teeth; tooth-- > 0;) {
        polygon.push_back({float(tooth) + 0.9f, 100, 0});
        polygon.push_back({float(tooth) + 0.1f, 100, 0});
        polygon.push_back({float(tooth) + 0.1f, 1, 0});
        if (tooth > 0) {
            polygon.push_back({float(tooth) - 0.1f, 1, 0});
        }
    }
    return polygon;
}

// The work a file holding only this face may spend: its `v` lines and its `f` line.
uint64_t workOfAFileOf(size_t corners) {
    const size_t bytes = corners * 28 + corners * 7;
    return 16 * bytes + (uint64_t{1} << 22);
}

} // namespace

// Simple polygons whose ears lie along a strip (spirals, combs) split within the work their file may take,
// whatever their size up to the corner cap: the ear search does not walk round the face for each ear.
TEST(Triangulation, StripsSplitWithinTheWorkOfTheirFile) {
    const struct {
        const char* name;
        std::vector<std::array<float, 3>> corners;
    } cases[] = {
        {"spiral of 2,048 corners, 40 turns", spiral(2048, 40)},
        {"spiral of 4,096 corners, 40 turns", spiral(4096, 40)},
        {"spiral of 16,384 corners, 52 turns", spiral(16384, 52)},
        {"spiral of 65,536 corners, 52 turns", spiral(65536, 52)},
        {"comb of 8,000 teeth", comb(8000)},
    };
    for (const auto& c : cases) {
        const std::vector<uint32_t> triangles = split(c.corners, workOfAFileOf(c.corners.size()));
        ASSERT_EQ(triangles.size(), 3 * (c.corners.size() - 2)) << c.name;
        double polygonArea = 0;
        for (size_t i = 0; i < c.corners.size(); ++i) {
            const auto& a = c.corners[i];
            const auto& b = c.corners[(i + 1) % c.corners.size()];
            polygonArea += double(a[0]) * b[1] - double(b[0]) * a[1];
        }
        EXPECT_NEAR(coveredArea(c.corners, triangles), polygonArea, 1e-6 * std::fabs(polygonArea)) << c.name;
    }
}

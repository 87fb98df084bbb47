#include <array>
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

#include "Triangulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

double turn(const Point2& a, const Point2& b, const Point2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool insideOrOnTriangle(const Point2& p, const Point2& a, const Point2& b, const Point2& c) {
    return turn(a, b, p) >= 0 && turn(b, c, p) >= 0 && turn(c, a, p) >= 0;
}

bool samePoint(const Point2& a, const Point2& b) {
    return a.x == b.x && a.y == b.y;
}

// The face's corners in its own plane, turning counter-clockwise: Newell's normal picks the axis to drop and
// the direction. Returns false for a face without area (all corners on one line or point).
bool projectFace(const std::array<float, 3>* corners, size_t count, Point2* projected) {
    double normal[3] = {0, 0, 0};
    for (size_t i = 0; i < count; ++i) {
        const std::array<float, 3>& a = corners[i];
        const std::array<float, 3>& b = corners[(i + 1) % count];
        normal[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
        normal[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
        normal[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
    }
    int axis = 0;
    for (int i = 1; i < 3; ++i) {
        if (std::fabs(normal[i]) > std::fabs(normal[axis])) {
            axis = i;
        }
    }
    if (!(std::fabs(normal[axis]) > 0)) {
        return false;
    }
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;
    const double direction = normal[axis] > 0 ? 1.0 : -1.0;
    for (size_t i = 0; i < count; ++i) {
        projected[i] = {corners[i][u], direction * corners[i][v]};
    }
    return true;
}

bool isConvex(const Point2* points, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (turn(points[(i + count - 1) % count], points[i], points[(i + 1) % count]) < 0) {
            return false;
        }
    }
    return true;
}

constexpr uint32_t reflexLeafSize = 8;

void buildReflexTree(ReflexTree& tree, const Point2* points, const std::vector<uint8_t>& reflex) {
    tree.nodes.clear();
    tree.corners.clear();
    tree.leafOf.assign(reflex.size(), UINT32_MAX);
    for (size_t i = 0; i < reflex.size(); ++i) {
        if (reflex[i]) {
            tree.corners.push_back(static_cast<uint32_t>(i));
        }
    }
    tree.nodes.push_back({{0, 0}, {0, 0}, 0, uint32_t(tree.corners.size()), 0, UINT32_MAX, 0});
    tree.pending.assign(1, 0);
    while (!tree.pending.empty()) {
        const uint32_t index = tree.pending.back();
        tree.pending.pop_back();
        ReflexTree::Node node = tree.nodes[index];
        node.alive = node.end - node.begin;
        node.low = node.high = node.alive ? points[tree.corners[node.begin]] : Point2{0, 0};
        for (uint32_t k = node.begin; k < node.end; ++k) {
            const Point2& p = points[tree.corners[k]];
            node.low = {std::min(node.low.x, p.x), std::min(node.low.y, p.y)};
            node.high = {std::max(node.high.x, p.x), std::max(node.high.y, p.y)};
        }
        if (node.alive <= reflexLeafSize) {
            for (uint32_t k = node.begin; k < node.end; ++k) {
                tree.leafOf[tree.corners[k]] = index;
            }
        } else {
            const bool alongX = node.high.x - node.low.x >= node.high.y - node.low.y;
            const uint32_t middle = node.begin + node.alive / 2;
            std::nth_element(tree.corners.begin() + node.begin, tree.corners.begin() + middle,
                             tree.corners.begin() + node.end, [&](uint32_t i, uint32_t j) {
                                 return alongX ? points[i].x < points[j].x : points[i].y < points[j].y;
                             });
            node.children = static_cast<uint32_t>(tree.nodes.size());
            tree.nodes.push_back({{0, 0}, {0, 0}, node.begin, middle, 0, index, 0});
            tree.nodes.push_back({{0, 0}, {0, 0}, middle, node.end, 0, index, 0});
            tree.pending.push_back(node.children);
            tree.pending.push_back(node.children + 1);
        }
        tree.nodes[index] = node;
    }
}

void leaveReflexTree(ReflexTree& tree, uint32_t corner) {
    for (uint32_t node = tree.leafOf[corner]; node != UINT32_MAX; node = tree.nodes[node].parent) {
        --tree.nodes[node].alive;
    }
    tree.leafOf[corner] = UINT32_MAX;
}

enum class EarTest { Ear, NotEar, OutOfWork };

// Whether a reflex corner other than the ear's own lies in the triangle a b c, or on its edges.
EarTest testEar(FaceSplitter& s, uint32_t a, uint32_t b, uint32_t c) {
    const Point2* points = s.points.data();
    const Point2 &pa = points[a], &pb = points[b], &pc = points[c];
    const Point2 low{std::min({pa.x, pb.x, pc.x}), std::min({pa.y, pb.y, pc.y})};
    const Point2 high{std::max({pa.x, pb.x, pc.x}), std::max({pa.y, pb.y, pc.y})};
    ReflexTree& tree = s.tree;
    tree.pending.assign(1, 0);
    while (!tree.pending.empty()) {
        const ReflexTree::Node& node = tree.nodes[tree.pending.back()];
        tree.pending.pop_back();
        if (node.alive == 0 || node.high.x < low.x || node.low.x > high.x || node.high.y < low.y ||
            node.low.y > high.y) {
            continue;
        }
        const uint64_t cost = 1 + (node.children ? 0 : node.end - node.begin);
        if (cost > s.workLeft) {
            return EarTest::OutOfWork;
        }
        s.workLeft -= cost;
        if (node.children) {
            tree.pending.push_back(node.children);
            tree.pending.push_back(node.children + 1);
            continue;
        }
        for (uint32_t k = node.begin; k < node.end; ++k) {
            const uint32_t j = tree.corners[k];
            const Point2& p = points[j];
            if (tree.leafOf[j] != UINT32_MAX && j != a && j != b && j != c && !samePoint(p, pa) &&
                !samePoint(p, pb) && !samePoint(p, pc) && insideOrOnTriangle(p, pa, pb, pc)) {
                return EarTest::NotEar;
            }
        }
    }
    return EarTest::Ear;
}

// Ear clipping of a simple polygon given counter-clockwise. A face that is not simple can run out of ears;
// what remains of it is then split as a fan. Returns false when the work left runs out.
//
// The walk goes on from each ear to the corner after it, so that a run of ears (a saw blade's teeth, a
// star's points) is clipped in turn. Clipping an ear changes only its two neighbours, though: where two
// corners after an ear are no ears, the walk turns back once to the corner before it. A strip (a spiral, a
// comb's teeth), whose ears lie at its ends, is then clipped along its length instead of with a walk round
// the whole face for each ear.
bool clipEars(FaceSplitter& s, size_t count, uint32_t* triangles, size_t& written) {
    const Point2* points = s.points.data();
    s.reflex.resize(count);
    s.previous.resize(count);
    s.next.resize(count);
    s.clipped.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        s.previous[i] = static_cast<uint32_t>((i + count - 1) % count);
        s.next[i] = static_cast<uint32_t>((i + 1) % count);
        s.reflex[i] = turn(points[s.previous[i]], points[i], points[s.next[i]]) <= 0;
    }
    buildReflexTree(s.tree, points, s.reflex);
    auto updateReflex = [&](uint32_t i) {
        s.reflex[i] = turn(points[s.previous[i]], points[i], points[s.next[i]]) <= 0;
        if (!s.reflex[i] && s.tree.leafOf[i] != UINT32_MAX) {
            leaveReflexTree(s.tree, i);
        }
    };
    auto emit = [&](uint32_t a, uint32_t b, uint32_t c) {
        triangles[written++] = a;
        triangles[written++] = b;
        triangles[written++] = c;
    };
    constexpr uint32_t none = UINT32_MAX;
    size_t remaining = count;
    uint32_t corner = 0;
    uint32_t before = none; // the corner before the last ear, to turn back to
    uint32_t resume = none; // where the walk goes on after turning back
    size_t missesSinceEar = 0;
    size_t triedSinceLastEar = 0;
    while (remaining > 3 && triedSinceLastEar < remaining) {
        if (s.workLeft == 0) {
            return false;
        }
        --s.workLeft;
        const uint32_t a = s.previous[corner];
        const uint32_t c = s.next[corner];
        const EarTest ear = s.reflex[corner] ? EarTest::NotEar : testEar(s, a, corner, c);
        if (ear == EarTest::OutOfWork) {
            return false;
        }
        if (ear == EarTest::Ear) {
            emit(a, corner, c);
            s.next[a] = c;
            s.previous[c] = a;
            s.clipped[corner] = 1;
            updateReflex(a);
            updateReflex(c);
            --remaining;
            before = a;
            resume = none;
            corner = c;
            missesSinceEar = 0;
            triedSinceLastEar = 0;
            continue;
        }
        // A corner tried on turning back is tried again on the walk: it does not count towards a whole round.
        triedSinceLastEar += resume == none ? 1 : 0;
        ++missesSinceEar;
        if (resume != none) {
            corner = s.clipped[resume] ? c : resume;
            resume = none;
        } else if (missesSinceEar == 2 && before != none && !s.clipped[before]) {
            resume = c;
            corner = before;
        } else {
            corner = c;
        }
    }
    for (uint32_t b = s.next[corner]; s.next[b] != corner; b = s.next[b]) {
        emit(corner, b, s.next[b]);
    }
    return true;
}

} // namespace

// Splits a face into triangles, written as indices of its corners (3 (count - 2) of them). Triangles stay
// as they are, convex quads are cut along their shorter diagonal, other convex faces become a fan, and
// concave faces are clipped ear by ear in their plane. Returns false when the work left runs out.
bool triangulateFace(FaceSplitter& s, const std::array<float, 3>* corners, size_t count,
                     uint32_t* triangles) {
    s.points.resize(count);
    const bool hasArea = count > 3 && projectFace(corners, count, s.points.data());
    size_t written = 0;
    if (hasArea && !isConvex(s.points.data(), count)) {
        return clipEars(s, count, triangles, written);
    }
    if (count == 4) {
        auto squaredDistance = [&](int i, int j) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) {
                const float d = corners[j][k] - corners[i][k];
                sum += d * d;
            }
            return sum;
        };
        const uint32_t shorter02[] = {0, 1, 2, 0, 2, 3};
        const uint32_t shorter13[] = {0, 1, 3, 1, 2, 3};
        std::memcpy(triangles, squaredDistance(0, 2) < squaredDistance(1, 3) ? shorter02 : shorter13,
                    sizeof shorter02);
        return true;
    }
    for (size_t i = 1; i + 1 < count; ++i) {
        triangles[written++] = 0;
        triangles[written++] = static_cast<uint32_t>(i);
        triangles[written++] = static_cast<uint32_t>(i + 1);
    }
    return true;
}

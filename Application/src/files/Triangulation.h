#pragma once
// Faces of any number of corners into triangles, in bounded work: convex faces as fans, concave ones by ear
// clipping in their plane over a tree of the corners still reflex.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct Point2 {
    double x;
    double y;
};

// The reflex corners of a face in a k-d tree whose nodes count the corners still reflex below them: only a
// reflex corner can lie in a candidate ear of a simple polygon, and a query skips the parts of the face
// that hold none. Reflex corners of a simple polygon only turn convex as ears are clipped, so corners leave
// the tree and never join it.
struct ReflexTree {
    struct Node {
        Point2 low, high;
        uint32_t begin, end; // into `corners`
        uint32_t alive;
        uint32_t parent;
        uint32_t children; // index of the first of two, or 0 for a leaf
    };
    std::vector<Node> nodes;
    std::vector<uint32_t> corners;
    std::vector<uint32_t> leafOf; // per corner of the face; UINT32_MAX when not in the tree
    std::vector<uint32_t> pending;
};

// Splits faces into triangles, keeping its scratch space from face to face. Every step of ear clipping is
// paid from `workLeft`, which the file's size sets, so that no face shape makes loading slower than a
// multiple of the file's length.
struct FaceSplitter {
    std::vector<Point2> points;
    std::vector<uint32_t> previous;
    std::vector<uint32_t> next;
    std::vector<uint8_t> reflex;
    std::vector<uint8_t> clipped; // per corner: cut off as an ear
    ReflexTree tree;
    uint64_t workLeft = 0;
};

// Splits a face into triangles, written as indices of its corners (3 (count - 2) of them). Triangles stay
// as they are, convex quads are cut along their shorter diagonal, other convex faces become a fan, and
// concave faces are clipped ear by ear in their plane. Returns false when the work left runs out.
bool triangulateFace(FaceSplitter& s, const std::array<float, 3>* corners, size_t count, uint32_t* triangles);

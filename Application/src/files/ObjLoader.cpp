#include "ObjLoader.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "Diagnostics.h"
#include "FileInput.h"
#include "Tarn.h"

namespace {

uint64_t floatBits(float value) {
    // -0 and +0 compare equal, so they must hash alike.
    const float normalised = value == 0.0f ? 0.0f : value;
    uint32_t bits;
    std::memcpy(&bits, &normalised, sizeof bits);
    return bits;
}

// Multiply-xorshift mixing of one more 32-bit word into the running hash.
void combine(uint64_t& seed, uint64_t value) {
    seed = (seed ^ value) * 0x9e3779b97f4a7c15ull;
    seed ^= seed >> 29;
}

void printMesh(const GeometryData& geometry) {
    std::cout << "Mesh Structure:" << std::endl << "----------------" << std::endl;
    std::cout << "Vertices (" << geometry.positions.size() << "):" << std::endl;
    for (size_t i = 0; i < geometry.positions.size(); ++i) {
        const auto& p = geometry.positions[i];
        const auto& n = geometry.normals[i];
        const auto& t = geometry.textureCoordinates[i];
        std::cout << "Vertex " << i << ": Position(" << p[0] << ", " << p[1] << ", " << p[2] << "), Normal("
                  << n[0] << ", " << n[1] << ", " << n[2] << "), TexCoord(" << t[0] << ", " << t[1] << ")"
                  << std::endl;
    }
    std::cout << "\nIndices (" << geometry.indices.size() << "):" << std::endl;
    for (size_t j = 0; j + 2 < geometry.indices.size(); j += 3) {
        std::cout << "Triangle " << j / 3 << ": " << geometry.indices[j] << ", " << geometry.indices[j + 1]
                  << ", " << geometry.indices[j + 2] << std::endl;
    }
}

// Open-addressing map from vertex key to vertex index: one flat table of indices, no allocation per vertex.
// The keys are the mesh's own vertex arrays, so a vertex is stored once.
class VertexIndexMap {
  public:
    VertexIndexMap(GeometryData& geometry, size_t expected) : geometry_(geometry) {
        size_t capacity = 16;
        while (capacity < expected * 2) {
            capacity *= 2;
        }
        slots_.assign(capacity, empty);
    }

    // The index of `key`, appending it to the mesh as the next vertex when new.
    uint32_t findOrInsert(const ObjVertexKey& key) {
        if ((geometry_.positions.size() + 1) * 2 > slots_.size()) {
            grow();
        }
        size_t slot = ObjVertexKeyHash{}(key) & (slots_.size() - 1);
        while (slots_[slot] != empty) {
            if (keyOf(slots_[slot]) == key) {
                return slots_[slot];
            }
            slot = (slot + 1) & (slots_.size() - 1);
        }
        slots_[slot] = static_cast<uint32_t>(geometry_.positions.size());
        geometry_.positions.push_back({key.position[0], key.position[1], key.position[2]});
        geometry_.normals.push_back({key.normal[0], key.normal[1], key.normal[2]});
        geometry_.textureCoordinates.push_back({key.textureCoordinate[0], key.textureCoordinate[1]});
        return slots_[slot];
    }

  private:
    static constexpr uint32_t empty = UINT32_MAX;

    ObjVertexKey keyOf(uint32_t index) const {
        ObjVertexKey key;
        std::memcpy(key.position, geometry_.positions[index].data(), sizeof key.position);
        std::memcpy(key.normal, geometry_.normals[index].data(), sizeof key.normal);
        std::memcpy(key.textureCoordinate, geometry_.textureCoordinates[index].data(),
                    sizeof key.textureCoordinate);
        return key;
    }

    void grow() {
        std::vector<uint32_t> old(slots_.size() * 2, empty);
        old.swap(slots_);
        old = {};
        for (uint32_t index = 0; index < geometry_.positions.size(); ++index) {
            size_t slot = ObjVertexKeyHash{}(keyOf(index)) & (slots_.size() - 1);
            while (slots_[slot] != empty) {
                slot = (slot + 1) & (slots_.size() - 1);
            }
            slots_[slot] = index;
        }
    }

    GeometryData& geometry_;
    std::vector<uint32_t> slots_;
};

// One face corner as 0-based indices into the file's attribute lists; -1 where the corner has no normal or
// texture coordinate.
struct ObjCorner {
    int32_t position = 0;
    int32_t textureCoordinate = -1;
    int32_t normal = -1;
};

// Under the size cap a file holds fewer attributes than an int32 counts.
static_assert(maxObjFileBytes / 4 < INT32_MAX);

struct Point2 {
    double x;
    double y;
};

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

// Splits faces into triangles, keeping its scratch space from face to face. Every step of ear clipping is
// paid from `workLeft`, which the file's size sets, so that no face shape makes loading slower than a
// multiple of the file's length.
struct FaceSplitter {
    std::vector<Point2> points;
    std::vector<uint32_t> previous;
    std::vector<uint32_t> next;
    std::vector<uint8_t> reflex;
    ReflexTree tree;
    uint64_t workLeft = 0;
};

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
bool clipEars(FaceSplitter& s, size_t count, uint32_t* triangles, size_t& written) {
    const Point2* points = s.points.data();
    s.reflex.resize(count);
    s.previous.resize(count);
    s.next.resize(count);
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
    size_t remaining = count;
    uint32_t corner = 0;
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
            updateReflex(a);
            updateReflex(c);
            --remaining;
            // Going on from the next corner clips a run of small ears in turn (a saw blade's teeth) before
            // the large ones that span the face.
            corner = c;
            triedSinceLastEar = 0;
        } else {
            corner = c;
            ++triedSinceLastEar;
        }
    }
    for (uint32_t b = s.next[corner]; s.next[b] != corner; b = s.next[b]) {
        emit(corner, b, s.next[b]);
    }
    return true;
}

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

// A token shown in a message: cut short, and with anything unprintable replaced.
std::string quoted(std::string_view token) {
    return "'" + printableExcerpt(token, 40) + "'";
}

// The line that starts at `offset`, which moves past its end. Exporters end lines with "\n", "\r\n" or, on
// classic Mac systems, "\r" alone; a '\' right before the end continues the line on the next one (the two
// are joined with a space, in `joined`). Counts the lines of the text read in `physicalLines`.
std::string_view nextLine(std::string_view text, size_t& offset, std::string& joined, size_t& physicalLines) {
    bool continued = false;
    joined.clear();
    for (;;) {
        size_t end = text.find_first_of("\r\n", offset);
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view piece = text.substr(offset, end - offset);
        ++physicalLines;
        offset = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
        const bool continues = !piece.empty() && piece.back() == '\\';
        if (continues) {
            piece.remove_suffix(1);
        }
        if (continues && offset < text.size()) {
            joined.append(piece);
            joined.push_back(' ');
            continued = true;
            continue;
        }
        if (!continued) {
            return piece;
        }
        joined.append(piece);
        return joined;
    }
}

// Reads the text line by line. Only vertex data and faces are used; grouping, smoothing, material and
// free-form statements are skipped (a material library is never opened), and anything else is refused.
class ObjParser {
  public:
    ObjParser(std::string_view text, const std::string& path, size_t maxTriangles)
        : text_(text), path_(path), maxTriangles_(maxTriangles) {
        splitter_.workLeft = objTriangulationWorkPerByte * text.size() + objTriangulationWorkAtLeast;
    }

    GeometryData parse() {
        reserveFromCounts();
        VertexIndexMap vertexIndices(geometry_, std::min(positions_.capacity() / 3, cornerEstimate_) + 16);
        vertexIndices_ = &vertexIndices;
        size_t physicalLines = 0;
        std::string joined;
        for (size_t offset = 0; offset < text_.size();) {
            line_ = physicalLines + 1; // a joined line is named by its first
            parseLine(nextLine(text_, offset, joined, physicalLines));
        }
        vertexIndices_ = nullptr;
        return std::move(geometry_);
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(path_ + " line " + std::to_string(line_) + ": " + what);
    }

    // The attribute and index counts, so that every array is made once at its final size.
    void reserveFromCounts() {
        size_t positions = 0, normals = 0, textureCoordinates = 0, triangleCorners = 0;
        size_t physicalLines = 0;
        std::string joined;
        for (size_t offset = 0; offset < text_.size();) {
            const std::string_view line = nextLine(text_, offset, joined, physicalLines);
            if (line.size() > 2 && line[0] == 'v' && (line[1] == ' ' || line[1] == '\t')) {
                ++positions;
            } else if (line.size() > 2 && line[0] == 'v' && line[1] == 'n') {
                ++normals;
            } else if (line.size() > 2 && line[0] == 'v' && line[1] == 't') {
                ++textureCoordinates;
            } else if (line.size() > 2 && line[0] == 'f') {
                // The corners as the parser reads them: words up to a comment.
                const std::string_view face = line.substr(0, line.find('#'));
                const auto separates = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
                size_t corners = 0;
                for (size_t i = 1; i < face.size(); ++i) {
                    corners += separates(face[i - 1]) && !separates(face[i]) ? 1 : 0;
                }
                triangleCorners += corners >= 3 ? 3 * (corners - 2) : 0;
            }
        }
        if (triangleCorners / 3 > maxTriangles_) {
            throw std::runtime_error(path_ + ": the model has " + std::to_string(triangleCorners / 3) +
                                     " triangles, more than the " + std::to_string(maxTriangles_) +
                                     " a model may have (each is drawn in every frame)");
        }
        positions_.reserve(3 * positions);
        normals_.reserve(3 * normals);
        textureCoordinates_.reserve(2 * textureCoordinates);
        geometry_.indices.reserve(triangleCorners);
        cornerEstimate_ = triangleCorners;
    }

    // Splits `line` into words at spaces and tabs, up to a comment; returns how many (at most `capacity`,
    // with one more counted when there are more).
    static size_t split(std::string_view line, std::vector<std::string_view>& words, size_t capacity) {
        words.clear();
        size_t count = 0;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
                ++i;
            }
            if (i == line.size() || line[i] == '#') {
                break;
            }
            const size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                ++i;
            }
            if (count == capacity) {
                return capacity + 1;
            }
            words.push_back(line.substr(start, i - start));
            ++count;
        }
        return count;
    }

    void parseLine(std::string_view line) {
        std::vector<std::string_view>& words = words_;
        const size_t count = split(line, words, objMaxFaceCorners + 1);
        if (count == 0) {
            return;
        }
        const std::string_view keyword = words[0];
        if (keyword == "v") {
            readNumbers(words.data(), count, {3, 4, 6}, positions_, 3);
        } else if (keyword == "vn") {
            readNumbers(words.data(), count, {3}, normals_, 3);
        } else if (keyword == "vt") {
            readNumbers(words.data(), count, {1, 2, 3}, textureCoordinates_, 2);
        } else if (keyword == "f") {
            if (count > objMaxFaceCorners + 1) {
                fail("a face has more than " + std::to_string(objMaxFaceCorners) + " corners");
            }
            readFace(words.data() + 1, count - 1);
        } else if (!isSkippedStatement(keyword)) {
            fail("unknown statement " + quoted(keyword));
        }
    }

    static bool isSkippedStatement(std::string_view keyword) {
        static constexpr std::string_view skipped[] = {
            "o",      "g",      "s",          "mg",        "usemtl", "mtllib", "l",        "p",        "vp",
            "cstype", "deg",    "bmat",       "step",      "curv",   "curv2",  "surf",     "parm",     "trim",
            "hole",   "scrv",   "sp",         "end",       "con",    "bevel",  "c_interp", "d_interp", "lod",
            "maplib", "usemap", "shadow_obj", "trace_obj", "ctech",  "stech"};
        for (std::string_view name : skipped) {
            if (keyword == name) {
                return true;
            }
        }
        return false;
    }

    // A number in the file must be finite as the float it becomes; "nan", "0,5" and "1e2x" are errors.
    float readNumber(std::string_view word) const {
        std::string_view digits = word;
        if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') {
            digits.remove_prefix(1);
        }
        double value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value) ||
            std::fabs(value) > FLT_MAX) {
            fail(quoted(word) + " is not a finite number");
        }
        return static_cast<float>(value);
    }

    void readNumbers(const std::string_view* words, size_t count, std::initializer_list<size_t> allowed,
                     std::vector<float>& values, size_t kept) {
        const size_t numbers = count - 1;
        if (std::find(allowed.begin(), allowed.end(), numbers) == allowed.end()) {
            fail(quoted(words[0]) + " has " + std::to_string(numbers) + " numbers");
        }
        for (size_t i = 0; i < kept; ++i) {
            values.push_back(i < numbers ? readNumber(words[1 + i]) : 0.0f);
        }
        for (size_t i = kept; i < numbers; ++i) {
            readNumber(words[1 + i]);
        }
    }

    // One index of a corner: 1-based, or negative counting back from the last one defined so far. Only
    // attributes defined before the face can be named.
    int32_t readIndex(std::string_view word, std::string_view part, size_t defined, const char* what) const {
        int64_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size()) {
            fail("face corner " + quoted(word) + " has an index that is not a whole number");
        }
        const int64_t index = value > 0 ? value - 1 : static_cast<int64_t>(defined) + value;
        if (value == 0 || index < 0 || index >= static_cast<int64_t>(defined)) {
            fail("face corner " + quoted(word) + " refers to " + what + " " + std::string(part) + ", but " +
                 std::to_string(defined) + " are defined before this line");
        }
        return static_cast<int32_t>(index);
    }

    ObjCorner readCorner(std::string_view word) const {
        std::string_view parts[3];
        size_t count = 0;
        for (size_t start = 0;; ++count) {
            const size_t slash = word.find('/', start);
            if (count == 3) {
                fail("face corner " + quoted(word) + " has more than three indices");
            }
            parts[count] = word.substr(start, slash == std::string_view::npos ? slash : slash - start);
            if (slash == std::string_view::npos) {
                ++count;
                break;
            }
            start = slash + 1;
        }
        // v, v/t, v//n or v/t/n: only the texture coordinate may be left out, and only before a normal.
        if (parts[0].empty() || parts[count - 1].empty()) {
            fail("face corner " + quoted(word) + " is incomplete");
        }
        ObjCorner corner;
        corner.position = readIndex(word, parts[0], positions_.size() / 3, "position");
        if (count > 1 && !parts[1].empty()) {
            corner.textureCoordinate =
                readIndex(word, parts[1], textureCoordinates_.size() / 2, "texture coordinate");
        }
        if (count > 2) {
            corner.normal = readIndex(word, parts[2], normals_.size() / 3, "normal");
        }
        return corner;
    }

    void readFace(const std::string_view* words, size_t count) {
        if (count < 3) {
            fail("a face has fewer than three corners");
        }
        std::vector<ObjCorner>& corners = faceCorners_;
        std::vector<std::array<float, 3>>& positions = facePositions_;
        corners.resize(count);
        positions.resize(count);
        for (size_t i = 0; i < count; ++i) {
            corners[i] = readCorner(words[i]);
            std::memcpy(positions[i].data(), &positions_[3 * size_t(corners[i].position)], 3 * sizeof(float));
        }
        faceTriangles_.resize(3 * (count - 2));
        if (!triangulateFace(splitter_, positions.data(), count, faceTriangles_.data())) {
            fail("a face of " + std::to_string(count) +
                 " corners is too intricate to split into triangles within the time a file of this size "
                 "may take");
        }
        for (uint32_t corner : faceTriangles_) {
            geometry_.indices.push_back(vertexOf(corners[corner]));
        }
    }

    // The mesh vertex of a corner. A corner repeating the indices of the one last seen at its position is
    // that vertex again, found without reading and hashing values.
    uint32_t vertexOf(const ObjCorner& corner) {
        if (size_t(corner.position) >= recentByPosition_.size()) {
            recentByPosition_.resize(positions_.size() / 3);
        }
        RecentCorner& recent = recentByPosition_[size_t(corner.position)];
        if (recent.vertex != UINT32_MAX && recent.normal == corner.normal &&
            recent.textureCoordinate == corner.textureCoordinate) {
            return recent.vertex;
        }
        ObjVertexKey key;
        std::memcpy(key.position, &positions_[3 * size_t(corner.position)], sizeof key.position);
        if (corner.normal >= 0) {
            std::memcpy(key.normal, &normals_[3 * size_t(corner.normal)], sizeof key.normal);
        }
        if (corner.textureCoordinate >= 0) {
            std::memcpy(key.textureCoordinate, &textureCoordinates_[2 * size_t(corner.textureCoordinate)],
                        sizeof key.textureCoordinate);
        }
        const uint32_t vertex = vertexIndices_->findOrInsert(key);
        recent = {corner.normal, corner.textureCoordinate, vertex};
        return vertex;
    }

    struct RecentCorner {
        int32_t normal = 0;
        int32_t textureCoordinate = 0;
        uint32_t vertex = UINT32_MAX;
    };

    std::string_view text_;
    const std::string& path_;
    size_t maxTriangles_;
    size_t line_ = 0;
    size_t cornerEstimate_ = 0;
    std::vector<float> positions_;
    std::vector<float> normals_;
    std::vector<float> textureCoordinates_;
    std::vector<RecentCorner> recentByPosition_;
    std::vector<std::string_view> words_;
    std::vector<ObjCorner> faceCorners_;
    std::vector<std::array<float, 3>> facePositions_;
    std::vector<uint32_t> faceTriangles_;
    FaceSplitter splitter_;
    VertexIndexMap* vertexIndices_ = nullptr;
    GeometryData geometry_;
};

template <typename T> VkBuffer uploadStream(const std::vector<T>& data, VkBufferUsageFlags usage) {
    return tarnCreateHostCoherentBufferWithData(data.data(), data.size() * sizeof(T),
                                                usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
}

} // namespace

bool ObjVertexKey::operator==(const ObjVertexKey& other) const {
    for (int i = 0; i < 3; ++i) {
        if (position[i] != other.position[i] || normal[i] != other.normal[i]) {
            return false;
        }
    }
    return textureCoordinate[0] == other.textureCoordinate[0] &&
           textureCoordinate[1] == other.textureCoordinate[1];
}

size_t ObjVertexKeyHash::operator()(const ObjVertexKey& key) const {
    uint64_t seed = 0;
    for (float value : key.position) {
        combine(seed, floatBits(value));
    }
    for (float value : key.normal) {
        combine(seed, floatBits(value));
    }
    for (float value : key.textureCoordinate) {
        combine(seed, floatBits(value));
    }
    return static_cast<size_t>(seed ^ (seed >> 32));
}

GeometryData loadGeometryFromObj(const std::string& path, bool printMeshStructure, size_t maxTriangles) {
    std::string contents;
    std::string reason;
    if (!readRegularFile(path, maxObjFileBytes, contents, reason)) {
        throw std::runtime_error("Cannot open file [" + path + "]: " + reason);
    }
    GeometryData geometry = parseGeometryFromObj(std::move(contents), path, maxTriangles);
    if (printMeshStructure) {
        printMesh(geometry);
    }
    return geometry;
}

GeometryData parseGeometryFromObj(std::string contents, const std::string& path, size_t maxTriangles) {
    return ObjParser(contents, path, maxTriangles).parse();
}

GeometryBuffers createAndUploadIntoGpuMemory(const GeometryData& geometry) {
    if (geometry.positions.empty()) {
        FATAL_ERROR(
            "An empty GeometryData::positions vector has been passed to createAndUploadIntoGpuMemory(...)");
    }
    if (geometry.indices.empty()) {
        FATAL_ERROR(
            "An empty GeometryData::indices vector has been passed to createAndUploadIntoGpuMemory(...)");
    }
    // Every vertex needs its normal and texture coordinate: the draw reads all three streams alike.
    if (geometry.normals.size() != geometry.positions.size()) {
        FATAL_ERROR(
            (geometry.normals.empty() ? "An empty" : "A mismatched") +
            std::string(
                " GeometryData::normals vector has been passed to createAndUploadIntoGpuMemory(...)"));
    }
    if (geometry.textureCoordinates.size() != geometry.positions.size()) {
        FATAL_ERROR((geometry.textureCoordinates.empty() ? "An empty" : "A mismatched") +
                    std::string(" GeometryData::textureCoordinates vector has been passed to "
                                "createAndUploadIntoGpuMemory(...)"));
    }
    GeometryBuffers buffers;
    buffers.positionsBuffer = uploadStream(geometry.positions, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    buffers.normalsBuffer = uploadStream(geometry.normals, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    buffers.textureCoordinatesBuffer =
        uploadStream(geometry.textureCoordinates, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    buffers.indicesBuffer = uploadStream(geometry.indices, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    buffers.numberOfIndices = static_cast<uint32_t>(geometry.indices.size());
    return buffers;
}

void destroyGeometryBuffers(const GeometryBuffers& buffers) {
    tarnDestroyHostCoherentBufferAndItsBackingMemory(buffers.indicesBuffer);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(buffers.textureCoordinatesBuffer);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(buffers.normalsBuffer);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(buffers.positionsBuffer);
}

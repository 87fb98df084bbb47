#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "ObjLoader.h"
#include "TestSupport.h"

namespace {
// Each call overwrites the same mesh.obj, so a test may load many texts in one directory, one
// after the other. The false leaves the mesh dump off.
GeometryData load(const TemporaryDirectory& directory, const std::string& contents) {
    const auto path = directory.path / "mesh.obj";
    writeFile(path, contents);
    return loadGeometryFromObj(path.string(), false);
}
} // namespace

// Each of the 6 faces has its own normal, so its 4 corners match no corner of another face
// although only 8 positions exist: 6 * 4 = 24 vertices. Every quad gives 2 triangles, so there are
// 6 * 2 * 3 = 36 indices.
TEST(ObjLoader, CubeWithMixedAttributesHas24Vertices) {
    TemporaryDirectory directory;
    const GeometryData cube = load(directory, R"(
v -1 -1 -1
v 1 -1 -1
v 1 1 -1
v -1 1 -1
v -1 -1 1
v 1 -1 1
v 1 1 1
v -1 1 1
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 -1
vn 0 0 1
vn -1 0 0
vn 1 0 0
vn 0 -1 0
vn 0 1 0
f 1/1/1 4/4/1 3/3/1 2/2/1
f 5/1/2 6/2/2 7/3/2 8/4/2
f 1/1/3 5/2/3 8/3/3 4/4/3
f 2/1/4 3/4/4 7/3/4 6/2/4
f 1/1/5 2/2/5 6/3/5 5/4/5
f 4/1/6 8/2/6 7/3/6 3/4/6
)");
    EXPECT_EQ(cube.positions.size(), 24u);
    EXPECT_EQ(cube.indices.size(), 36u);
    EXPECT_EQ(cube.normals.size(), 24u);
    EXPECT_EQ(cube.textureCoordinates.size(), 24u);
}

TEST(ObjLoader, SharedCornersMergeAndDifferentNormalsSplit) {
    TemporaryDirectory directory;
    const GeometryData mesh = load(directory, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0 0 1\nvn 0 1 0\n"
                                              "f 1//1 2//1 3//1\nf 2//1 4//1 3//1\nf 1//2 2//2 3//2\n");
    // The first two faces use positions 1 to 4 with normal 1, which makes 4 vertices; the third
    // repeats positions 1 to 3 with normal 2, which makes 3 more.
    EXPECT_EQ(mesh.positions.size(), 7u);
    // Vertices are numbered by first use: the second face finds 2//1 as vertex 1, adds 4//1 as
    // vertex 3 and finds 3//1 as vertex 2.
    EXPECT_EQ((std::vector<uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 6)),
              (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
}

// A corner repeating the indices of an earlier one is the same vertex; one differing in its normal or its
// texture coordinate index is another vertex unless its values match one already made.
TEST(ObjLoader, RepeatedCornersReuseTheirVertexOnlyWhenAllIndicesMatch) {
    TemporaryDirectory directory;
    const GeometryData mesh = load(directory, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvt 0 0\n"
                                              "vn 0 0 1\nvn 0 1 0\n"
                                              "f 1/1/1 2/1/1 3/1/1\n" // vertices 0 1 2
                                              "f 1/2/1 2/1/2 3/1/1\n" // 3 (texture coordinate), 4 (normal), 2
                                              "f 1/1/1 2/1/1 3/3/1\n" // 0 1, and 2 again by value
                                              "f 1/2/1 2/1/2 3/1/1\n"); // 3 4 2 again
    EXPECT_EQ(mesh.positions.size(), 5u);
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 2, 0, 1, 2, 3, 4, 2}));
    // Vertex 3 comes from corner 1/2/1 and must carry the second texture coordinate; vertex 4
    // comes from 2/1/2 and must carry the second normal. This shows that a split vertex gets the
    // values of its own corner, not those of the vertex sharing its position.
    EXPECT_EQ(mesh.textureCoordinates[3], (std::array<float, 2>{1, 1}));
    EXPECT_EQ(mesh.normals[4], (std::array<float, 3>{0, 1, 0}));
}

// Corners without a normal or texture coordinate compare equal in those parts, so the second face,
// which walks the same corners backwards, adds no vertices.
TEST(ObjLoader, MissingAttributesAreZeroAndStillMerge) {
    TemporaryDirectory directory;
    const GeometryData mesh = load(directory, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 3 2 1\n");
    EXPECT_EQ(mesh.positions.size(), 3u);
    EXPECT_EQ(mesh.normals[0], (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(mesh.textureCoordinates[2], (std::array<float, 2>{0, 0}));
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));
}

// Position numbers run through the whole file and do not restart at an "o" line: the 5 in the
// second shape is the fifth position of the file. The quad gives 6 indices and the triangle 3, so
// index 6 is the first corner of the second shape.
TEST(ObjLoader, PolygonsSplitAndShapesContinueIndices) {
    TemporaryDirectory directory;
    const GeometryData mesh = load(directory, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 -0\no a\nf 1 2 3 4\n"
                                              "o b\nf 5 2 3\n");
    EXPECT_EQ(mesh.indices.size(), 9u);
    EXPECT_EQ(mesh.positions.size(), 4u); // -0 equals +0, so vertex 5 is vertex 1
    EXPECT_EQ(mesh.indices[6], 0u);
}

// Every mistake names the file, the line and the text at fault.
// Lines as exporters end them: "\n", "\r\n" and, from classic Mac systems, "\r" alone, mixed; and a '\' at a
// line's end continuing it on the next. Each gives the same two triangles, and a mistake after them is named
// by the line it is on in the file.
TEST(ObjLoader, LineEndsAndContinuationsAsExportersWriteThem) {
    const struct {
        const char* name;
        std::string text;
        size_t mistakeLine; // of "f 1 2 99" appended after the text
    } cases[] = {
        {"LF", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", 6},
        {"CR LF", "v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nf 1 2 3 4\r\n", 6},
        {"CR alone", "v 0 0 0\rv 1 0 0\rv 1 1 0\rv 0 1 0\rf 1 2 3 4\r", 6},
        {"mixed", "v 0 0 0\rv 1 0 0\r\nv 1 1 0\nv 0 1 0\rf 1 2 3 4\n", 6},
        {"a continued face", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 \\\n3 4\n", 7},
        {"a continued vertex, CR LF", "v 0 0 0\r\nv 1 \\\r\n0 0\r\nv 1 1 0\r\nv 0 1 0\r\nf 1 2 3 4\r\n", 7},
        {"continued twice, CR alone", "v 0 0 0\rv 1 0 0\rv 1 1 0\rv 0 1 0\rf 1 \\\r2 \\\r3 4\r", 8},
        {"a continued comment",
         "# made by \\\n  an exporter\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", 8},
    };
    TemporaryDirectory directory;
    for (const auto& c : cases) {
        const GeometryData mesh = load(directory, c.text);
        EXPECT_EQ(mesh.positions.size(), 4u) << c.name;
        EXPECT_EQ(mesh.indices.size(), 6u) << c.name;
        // Stays empty when nothing is thrown, so the search below fails then too.
        std::string message;
        try {
            // The text ends with a line end in each case, so the appended face starts a line of
            // its own. Only its last corner is wrong, as 1 and 2 are defined.
            load(directory, c.text + "f 1 2 99\n");
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_NE(message.find("line " + std::to_string(c.mistakeLine) + ": face corner '99'"),
                  std::string::npos)
            << c.name << ": " << message;
    }
}

TEST(ObjLoader, MistakesAreRefusedNamingTheLineAndTheText) {
    EXPECT_THROW(loadGeometryFromObj("/no/such/file.obj", false), std::runtime_error);
    TemporaryDirectory directory;
    const std::string path = (directory.path / "mesh.obj").string();
    const std::string oneCornerTooMany = [] {
        std::string face = "f";
        for (size_t i = 0; i <= objMaxFaceCorners; ++i) {
            face += " " + std::to_string(1 + i % 3);
        }
        return face + "\n";
    }();
    // A star of the most corners, its reflex ones packed around the middle: its ears are so thin that most
    // tries fail, and splitting it would take more steps than a file of its size may.
    const std::string intricateFace = [] {
        std::string text;
        char line[96];
        for (size_t i = 0; i < objMaxFaceCorners; ++i) {
            const double angle = 6.283185307179586 * double(i) / double(objMaxFaceCorners);
            const double radius = i % 2 ? 1e-3 : 1;
            std::snprintf(line, sizeof line, "v %.9g %.9g 0\n", radius * std::cos(angle),
                          radius * std::sin(angle));
            text += line;
        }
        text += "f";
        for (size_t i = 0; i < objMaxFaceCorners; ++i) {
            text += " " + std::to_string(4 + i);
        }
        return text + "\n";
    }();
    const struct {
        std::string lines; // after three positions
        std::string message;
    } cases[] = {
        {"vn 0 0 1\nf 1//1 2//1 3//9\n", "line 5: face corner '3//9' refers to normal 9, but 1 are defined"},
        {"f -10 -2 -1\n", "line 4: face corner '-10' refers to position -10, but 3 are defined"},
        {"vt 0 0\nf 1/-5 2/1 3/1\n", "line 5: face corner '1/-5' refers to texture coordinate -5, but 1"},
        {"f 1 2 3 99\n", "line 4: face corner '99' refers to position 99, but 3 are defined"},
        {"f 1 0 2\n", "line 4: face corner '0' refers to position 0"},
        {"f 4294967297 4294967298 4294967299\n",
         "line 4: face corner '4294967297' refers to position 4294967297"},
        {"f 1 2 99999999999999999999\n",
         "line 4: face corner '99999999999999999999' has an index that is not"},
        {"f 1 2 3.0\n", "line 4: face corner '3.0' has an index that is not a whole number"},
        {"f 1 2 +3\n", "line 4: face corner '+3' has an index that is not a whole number"},
        {"f 1/1 2 3\n", "line 4: face corner '1/1' refers to texture coordinate 1, but 0 are defined"},
        {"f 4 5 6\nv 0 0 1\nv 0 0 2\nv 0 0 3\n", "line 4: face corner '4' refers to position 4, but 3"},
        {"f /1 2 3\n", "line 4: face corner '/1' is incomplete"},
        {"f // 2 3\n", "line 4: face corner '//' is incomplete"},
        {"f 1/1/1/1 2 3\n", "line 4: face corner '1/1/1/1' has more than three indices"},
        {"f 1 2 9\n", "line 4: face corner '9' refers to position 9"},
        {"f 1 9\n", "line 4: face corner '9' refers to position 9"}, // a short face's indices are checked
        {oneCornerTooMany, "line 4: a face has more than 65536 corners"},
        {intricateFace, "line 65540: a face of 65536 corners is too intricate to split into triangles"},
        {"v nan nan nan\n", "line 4: 'nan' is not a finite number"},
        {"v 0 inf 0\n", "line 4: 'inf' is not a finite number"},
        {"vn 0 0 1e39\n", "line 4: '1e39' is not a finite number"}, // finite as a double, not as a float
        {"vt 0,5 0\n", "line 4: '0,5' is not a finite number"},
        {"v 1e2x 0 0\n", "line 4: '1e2x' is not a finite number"},
        {"v 0x10 0 0\n", "line 4: '0x10' is not a finite number"},
        {"v +-1 0 0\n", "line 4: '+-1' is not a finite number"},
        {"v 1 2\n", "line 4: 'v' has 2 numbers"},
        {"v 1 2 3 4 5\n", "line 4: 'v' has 5 numbers"},
        {"vn 1 2\n", "line 4: 'vn' has 2 numbers"},
        {"vt\n", "line 4: 'vt' has 0 numbers"},
        {"f 1 2 3# tri\nv nan 0 0\n", "line 5: 'nan' is not a finite number"},
    };
    for (const auto& c : cases) {
        std::string message;
        try {
            load(directory, "v 0 0 0\nv 1 0 0\nv 0 1 0\n" + c.lines);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_EQ(message.substr(0, path.size() + 1 + c.message.size()), path + " " + c.message) << c.lines;
    }
}

// An empty index at the end of a corner is left out, as exporters write it and the common importers read
// it: "1/" and "1//" are the position alone, "1/2/" the position and the texture coordinate.
TEST(ObjLoader, ACornerEndingInAnEmptyIndexIsReadAsTheIndicesBeforeIt) {
    TemporaryDirectory directory;
    const std::string attributes = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.25\nvn 0 0 1\n";
    const struct {
        const char* face;
        const char* same;
    } cases[] = {
        {"f 1/ 2/ 3/", "f 1 2 3"},
        {"f 1// 2// 3//", "f 1 2 3"},
        {"f 1/1/ 2/1/ 3/1/", "f 1/1 2/1 3/1"},
        {"f 1//1 2// 3/1/", "f 1//1 2 3/1"},
    };
    for (const auto& c : cases) {
        const GeometryData read = load(directory, attributes + c.face + "\n");
        const GeometryData same = load(directory, attributes + c.same + "\n");
        EXPECT_EQ(read.positions, same.positions) << c.face;
        EXPECT_EQ(read.textureCoordinates, same.textureCoordinates) << c.face;
        EXPECT_EQ(read.normals, same.normals) << c.face;
        EXPECT_EQ(read.indices, same.indices) << c.face;
    }
}

// A byte-order mark, as editors on Windows write one, is not part of the first statement; a model without
// faces is refused naming what it holds instead.
TEST(ObjLoader, AByteOrderMarkIsTakenAndAModelWithoutFacesIsNamed) {
    TemporaryDirectory directory;
    EXPECT_EQ(load(directory, "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n").indices.size(), 3u);
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"v 0 0 0\nv 1 0 0\np 1 2\nl 1 2\nl 2 1\n",
         ": the model has no faces (it holds 1 points and 2 lines)"},
        {"v 0 0 0\n", ": the model has no faces (it holds 0 points and 0 lines)"},
        {"", ": the model has no faces (it holds 0 points and 0 lines)"},
    };
    for (const auto& c : cases) {
        std::string message;
        try {
            load(directory, c.text);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.rfind((directory.path / "mesh.obj").string(), 0), 0u) << message;
    }
}

// Lines the reader has no use for are skipped, as the common importers skip them, with one WARNING per
// kind naming the first and how many: unknown statements and plain text, faces of fewer than three corners,
// and a comment glued to a number, which is read without it.
TEST(ObjLoader, LinesTheReaderCannotUseAreSkippedWithAWord) {
    TemporaryDirectory directory;
    const std::string path = (directory.path / "mesh.obj").string();
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const struct {
        std::string text;
        std::string warning;
    } cases[] = {
        {"A model made by hand\n" + triangle + "vc 1 0 0\nvv 1 2 3\nf 1 2 3\n",
         ": 3 lines hold a statement the reader does not use (an unknown statement or plain text), skipped; "
         "the first is line 1: 'A'"},
        {triangle + "\x01\xff 1\nf 1 2 3\n",
         ": 1 line holds a statement the reader does not use (an unknown statement or plain text), skipped; "
         "the first is line 4: '?\?'"},
        {triangle + "f 1 2\nf\nf 1 2 3\nf 3 1\n", ": 3 lines hold a face of fewer than three corners, which "
                                                  "covers nothing, skipped; the first is line "
                                                  "4: '2'"},
        {triangle + "f 1 2 3# tri\n", ": 1 line holds a comment glued to a number, read without the comment; "
                                      "the first is line 4: 'f 1 2 3'"},
        {"v 0 0 0#a\nv 1 0 0\nv 0 1 0#b\nf 1 2 3\n", ": 2 lines hold a comment glued to a number, read "
                                                     "without the comment; the first is line 1: 'v 0 0 0'"},
    };
    for (const auto& c : cases) {
        GeometryData mesh;
        const std::string output = captureOutput([&] { mesh = load(directory, c.text); });
        EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2})) << c.text;
        EXPECT_NE(output.find("WARNING: " + path + c.warning), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
}

// What a mesh file may hold besides vertices and faces is skipped, whatever it names: a material library
// is never opened.
TEST(ObjLoader, StatementsTheMeshDoesNotUseAreSkipped) {
    // Opening /dev/zero as a library would mean reading without end, so a loader that followed
    // mtllib would not get through this test. The vertices also vary in form: a plus sign, a tab,
    // a fourth number, three extra numbers and a trailing comment are all accepted. The "l" and
    // "p" statements add no indices.
    TemporaryDirectory directory;
    const GeometryData mesh =
        load(directory, "# comment\nmtllib /dev/zero\nmtllib missing.mtl\n"
                        "mtllib ../../../../etc/passwd\no leaf\ng index2\n"
                        "usemtl leaf_index2\ns off\r\n"
                        "v +1 0 0 1\nv\t0 1 0 0.5 0.5 0.5\nv 0 0 1 # top\nvt 0.5\nvp 0.1\n"
                        "f 1/1 2/1 3/1\r\nl 1 2\np 1\n\n   \n");
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(mesh.positions[0], (std::array<float, 3>{1, 0, 0}));
    // The text gives "vt 0.5" alone; the missing second number becomes 0.
    EXPECT_EQ(mesh.textureCoordinates[0], (std::array<float, 2>{0.5f, 0}));
}

namespace {
using Vec3 = std::array<double, 3>;

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The result points to the side from which the corners run counterclockwise, and its length is
// twice the triangle's area; the caller uses both. The parameter is a place in the index list, a
// multiple of 3, not a triangle number.
Vec3 triangleNormal(const GeometryData& mesh, size_t first) {
    Vec3 p[3];
    for (int k = 0; k < 3; ++k) {
        const auto& q = mesh.positions[mesh.indices[first + k]];
        p[k] = {q[0], q[1], q[2]};
    }
    return cross({p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]},
                 {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]});
}

// Writes one face over all corners in the order given. OBJ counts positions from 1, hence i + 1.
// Nine significant digits are enough to keep a float's value through the text.
std::string faceFile(const std::vector<Vec3>& corners) {
    std::string text;
    char line[128];
    for (const Vec3& c : corners) {
        std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", c[0], c[1], c[2]);
        text += line;
    }
    text += "f";
    for (size_t i = 0; i < corners.size(); ++i) {
        text += " " + std::to_string(i + 1);
    }
    return text + "\n";
}

// A polygon in the plane z = 0, placed in 3D by `place`.
std::vector<Vec3> placed(const std::vector<std::array<double, 2>>& outline, int place) {
    std::vector<Vec3> corners;
    for (const auto& p : outline) {
        // The point (2, 1) becomes (2, 1, 0), (1, 0, 2), (0, 2, 1) or (1, 2, 1) for place 0 to 3.
        // The first three planes pass through the origin along different axes. The last lies off
        // the origin and swaps the two coordinates, which mirrors the outline and so turns its
        // winding round.
        const Vec3 flat[] = {{p[0], p[1], 0}, {p[1], 0, p[0]}, {0, p[0], p[1]}, {p[1], p[0], 1}};
        corners.push_back(flat[place]);
    }
    return corners;
}

// The shoelace sum: positive for a counterclockwise outline, negative for a clockwise one. The
// quad (0,0) (2,0) (2,1) (0,1) gives 0 + 2 + 2 + 0 = 4, so its area is 2. The modulo adds the edge
// from the last corner back to the first.
double twiceSignedArea(const std::vector<std::array<double, 2>>& outline) {
    double area = 0;
    for (size_t i = 0; i < outline.size(); ++i) {
        const auto& a = outline[i];
        const auto& b = outline[(i + 1) % outline.size()];
        area += a[0] * b[1] - b[0] * a[1];
    }
    return area;
}
} // namespace

// A simple polygon is covered exactly: n - 2 triangles facing the way the face does, whose areas add up to
// the polygon's, in any plane and either winding. A face without area still gives n - 2 triangles.
TEST(ObjLoader, PolygonsAreSplitIntoTrianglesCoveringThemExactly) {
    std::vector<std::pair<std::string, std::vector<std::array<double, 2>>>> outlines = {
        {"convex quad", {{0, 0}, {2, 0}, {2, 1}, {0, 1}}},
        {"concave quad", {{0, 0}, {4, 0}, {1, 1}, {0, 4}}},
        {"convex hexagon", {{2, 0}, {1, 1.7}, {-1, 1.7}, {-2, 0}, {-1, -1.7}, {1, -1.7}}},
        {"concave pentagon", {{5, 5}, {5, 9}, {7, 9}, {7, 1}, {1, 4}}},
        {"arrow", {{0, 0}, {3, 2}, {6, 0}, {3, 6}}},
        {"comb",
         {{0, 0},
          {7, 0},
          {7, 3},
          {6, 3},
          {6, 1},
          {5, 1},
          {5, 3},
          {4, 3},
          {4, 1},
          {3, 1},
          {3, 3},
          {2, 3},
          {2, 1},
          {1, 1},
          {1, 3},
          {0, 3}}},
        {"collinear corners", {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}},
    };
    // An outer ring and an inner one joined by a bridge walked both ways, as modellers export a face with a
    // hole: the bridge's corners repeat.
    auto keyhole = [](size_t ringCorners) {
        std::vector<std::array<double, 2>> outline;
        auto ring = [&](double radius, size_t i) {
            const double angle = 6.283185307179586 * double(i) / double(ringCorners);
            return std::array<double, 2>{radius * std::cos(angle), radius * std::sin(angle)};
        };
        for (size_t i = 0; i <= ringCorners; ++i) {
            outline.push_back(ring(10, i % ringCorners));
        }
        for (size_t i = 0; i <= ringCorners; ++i) {
            outline.push_back(ring(4, (ringCorners - i) % ringCorners));
        }
        return outline;
    };
    auto star = [](size_t corners, std::mt19937& random) {
        std::vector<std::array<double, 2>> outline;
        for (size_t i = 0; i < corners; ++i) {
            const double angle = 6.283185307179586 * double(i) / double(corners);
            const double radius = 1 + static_cast<double>(random() % 1000) / 100;
            outline.push_back({radius * std::cos(angle), radius * std::sin(angle)});
        }
        return outline;
    };
    auto comb = [](size_t teeth) {
        std::vector<std::array<double, 2>> outline = {{0, 0}, {double(teeth), 0}};
        for (size_t tooth = teeth; tooth-- > 0;) {
            outline.push_back({double(tooth) + 0.75, 3});
            outline.push_back({double(tooth) + 0.25, 1});
        }
        return outline;
    };
    outlines.push_back({"keyhole of 66 corners", keyhole(32)});
    outlines.push_back({"keyhole of 4002 corners", keyhole(2000)});
    outlines.push_back({"comb of 2002 corners", comb(1000)});
    std::mt19937 random(7);
    outlines.push_back({"star of 3000 corners", star(3000, random)});
    for (int i = 0; i < 200; ++i) {
        outlines.push_back({"star " + std::to_string(i), star(5 + random() % 60, random)});
    }
    TemporaryDirectory directory;
    for (const auto& [name, outline] : outlines) {
        for (int place = 0; place < 4; ++place) {
            for (bool reversed : {false, true}) {
                auto corners = outline;
                if (reversed) {
                    std::reverse(corners.begin(), corners.end());
                }
                const double area = std::fabs(twiceSignedArea(corners)) / 2;
                const GeometryData mesh = load(directory, faceFile(placed(corners, place)));
                ASSERT_EQ(mesh.indices.size(), 3 * (corners.size() - 2)) << name;
                // The face's own normal, from the outline's winding and the plane it was put in.
                const auto& p = placed(corners, place);
                Vec3 faceNormal = {0, 0, 0};
                for (size_t i = 0; i < p.size(); ++i) {
                    const Vec3 n = cross(p[i], p[(i + 1) % p.size()]);
                    for (int k = 0; k < 3; ++k) {
                        faceNormal[k] += n[k];
                    }
                }
                double covered = 0;
                for (size_t t = 0; t < mesh.indices.size(); t += 3) {
                    const Vec3 n = triangleNormal(mesh, t);
                    const double facing = n[0] * faceNormal[0] + n[1] * faceNormal[1] + n[2] * faceNormal[2];
                    EXPECT_GE(facing, -1e-9) << name << " place " << place << " reversed " << reversed;
                    covered += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
                }
                EXPECT_NEAR(covered, area, 1e-4 * (1 + area))
                    << name << " place " << place << " reversed " << reversed;
            }
        }
    }
    // All corners on one line: no area to cover, still n - 2 triangles.
    const GeometryData line = load(directory, "v 0 0 0\nv 1 1 1\nv 2 2 2\nv 3 3 3\nv 4 4 4\nf 1 2 3 4 5\n");
    EXPECT_EQ(line.indices.size(), 9u);
}

// Quads keep the split along their shorter diagonal.
TEST(ObjLoader, ConvexQuadsAreCutAlongTheirShorterDiagonal) {
    TemporaryDirectory directory;
    // The diagonal between corners 1 and 3 has length sqrt(2), the other sqrt(10). Corner 3 is
    // used before corner 2, so it becomes vertex 2 and corner 2 becomes vertex 3.
    EXPECT_EQ(load(directory, "v 0 0 0\nv 1 0 0\nv 3 1 0\nv 0 1 0\nf 1 2 3 4\n").indices,
              (std::vector<uint32_t>{0, 1, 2, 1, 3, 2})); // corners 0 1 3, 1 2 3
    // Here the diagonal from corner 0 to corner 2 is the shorter, sqrt(2) against sqrt(17), so
    // both triangles start at corner 0.
    EXPECT_EQ(load(directory, "v 0 0 0\nv 3 0 0\nv 1 1 0\nv -1 1 0\nf 1 2 3 4\n").indices,
              (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(ObjLoader, OnlyRegularFilesAreRead) {
    TemporaryDirectory directory;
    const std::string fifo = (directory.path / "fifo.obj").string();
    // Nothing ever writes to this pipe. An ordinary blocking open for reading would wait for a
    // writer, so the file's kind has to be found out without that wait.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, directory.path.string()}) {
        std::string message;
        try {
            loadGeometryFromObj(path, false);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_EQ(message, "Cannot open file [" + path + "]: it is not a regular file");
    }
}

TEST(ObjLoader, MeshDumpListsVerticesAndTriangles) {
    TemporaryDirectory directory;
    const auto path = directory.path / "tri.obj";
    writeFile(path, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // The true switches the dump on. The output is compared whole, so the spacing and the zeros
    // printed for absent normals and texture coordinates are fixed too.
    const std::string output = captureOutput([&] { loadGeometryFromObj(path.string(), true); });
    EXPECT_EQ(output, "Mesh Structure:\n----------------\nVertices (3):\n"
                      "Vertex 0: Position(0, 0, 0), Normal(0, 0, 0), TexCoord(0, 0)\n"
                      "Vertex 1: Position(1, 0, 0), Normal(0, 0, 0), TexCoord(0, 0)\n"
                      "Vertex 2: Position(0, 1, 0), Normal(0, 0, 0), TexCoord(0, 0)\n\nIndices (3):\n"
                      "Triangle 0: 0, 1, 2\n");
}

// A model's triangles are counted before its faces are read: one over the bound is refused naming the file,
// the count and the bound; one at the bound is read.
TEST(ObjLoader, AModelBeyondTheTriangleBoundIsRefused) {
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nf 1 2 3\n"; // 3 triangles
    // A quad counts as 2 triangles and the triangle as 1, so a bound of 3 is just met and all 9
    // indices arrive.
    EXPECT_EQ(parseGeometryFromObj(quad, "m.obj", 3).indices.size(), 9u);
    try {
        parseGeometryFromObj(quad, "m.obj", 2);
        // Reached only if the call above returned; without it, an accepted model would let the
        // test pass unnoticed.
        ADD_FAILURE() << "a model over the bound was read";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "m.obj: the model has 3 triangles, more than the 2 a model may have (each is "
                     "drawn in every frame)");
    }
    // Pins the bound itself, so changing the constant means changing this line as well.
    EXPECT_EQ(objMaxTriangles, 2'000'000u);
}

// The bound counts the triangles the parser reads: words after a comment or a carriage return at the end of
// a face are not corners.
TEST(ObjLoader, TheTriangleBoundCountsTheFacesAsRead) {
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (const char* face : {"f 1 2 3 # made by hand\n", "f 1 2 3\r\n", "f 1 2 3 \t\r\n"}) {
        EXPECT_EQ(parseGeometryFromObj(triangle + face, "m.obj", 1).indices.size(), 3u) << face;
    }
}

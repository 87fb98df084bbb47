#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ObjLoader.h"
#include "TestSupport.h"

namespace {
GeometryData load(const TemporaryDirectory& directory, const std::string& contents) {
    const auto path = directory.path / "mesh.obj";
    writeFile(path, contents);
    return loadGeometryFromObj(path.string(), false);
}
} // namespace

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
    EXPECT_EQ(mesh.positions.size(), 7u);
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
    EXPECT_EQ(mesh.textureCoordinates[3], (std::array<float, 2>{1, 1}));
    EXPECT_EQ(mesh.normals[4], (std::array<float, 3>{0, 1, 0}));
}

TEST(ObjLoader, MissingAttributesAreZeroAndStillMerge) {
    TemporaryDirectory directory;
    const GeometryData mesh = load(directory, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 3 2 1\n");
    EXPECT_EQ(mesh.positions.size(), 3u);
    EXPECT_EQ(mesh.normals[0], (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(mesh.textureCoordinates[2], (std::array<float, 2>{0, 0}));
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));
}

TEST(ObjLoader, PolygonsSplitAndShapesContinueIndices) {
    TemporaryDirectory directory;
    const GeometryData mesh = load(directory, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 -0\no a\nf 1 2 3 4\n"
                                              "o b\nf 5 2 3\n");
    EXPECT_EQ(mesh.indices.size(), 9u);
    EXPECT_EQ(mesh.positions.size(), 4u); // -0 equals +0, so vertex 5 is vertex 1
    EXPECT_EQ(mesh.indices[6], 0u);
}

TEST(ObjLoader, FacesThatReachOutsideTheirAttributesAreFatal) {
    EXPECT_THROW(loadGeometryFromObj("/no/such/file.obj", false), std::runtime_error);
    TemporaryDirectory directory;
    const std::string path = (directory.path / "mesh.obj").string();
    const std::string missing = "Face refers to a vertex attribute that does not exist in " + path;
    const struct {
        const char* faces;
        std::string message;
    } cases[] = {
        {"vn 0 0 1\nf 1//1 2//1 3//9\n", missing},
        {"f -10 -2 -1\n", missing},            // a relative index before the first vertex
        {"vt 0 0\nf 1/-5 2/1 3/1\n", missing}, // the same for a texture coordinate
        {"f 1 2 3 99\n", missing + " (Vertex indices out of bounds (line 4.)"}, // a face the parser drops
        {"f 1 0 2\n", "Failed parse `f' line(e.g. zero value for face index. line 4.)\n in " + path},
        // a file cut inside its last face
        {"vn 0 0 1\nf 1//1 2//1 3//",
         "Failed parse `f' line(e.g. zero value for face index. line 5.)\n in " + path},
    };
    for (const auto& c : cases) {
        std::string message;
        try {
            load(directory, std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\n") + c.faces);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.faces;
    }
}

TEST(ObjLoader, OnlyRegularFilesAreRead) {
    TemporaryDirectory directory;
    const std::string fifo = (directory.path / "fifo.obj").string();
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

TEST(ObjLoader, NonFiniteValuesAreFatal) {
    TemporaryDirectory directory;
    EXPECT_THROW(load(directory, "v 1e999 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), std::runtime_error);
}

TEST(ObjLoader, MeshDumpListsVerticesAndTriangles) {
    TemporaryDirectory directory;
    const auto path = directory.path / "tri.obj";
    writeFile(path, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string output = captureOutput([&] { loadGeometryFromObj(path.string(), true); });
    EXPECT_EQ(output, "Mesh Structure:\n----------------\nVertices (3):\n"
                      "Vertex 0: Position(0, 0, 0), Normal(0, 0, 0), TexCoord(0, 0)\n"
                      "Vertex 1: Position(1, 0, 0), Normal(0, 0, 0), TexCoord(0, 0)\n"
                      "Vertex 2: Position(0, 1, 0), Normal(0, 0, 0), TexCoord(0, 0)\n\nIndices (3):\n"
                      "Triangle 0: 0, 1, 2\n");
}

// OBJ loading against its peers on one large generated file, the loader's time and peak memory on the worst
// shapes of file, and DDS level access against a plain read.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>

#ifdef HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif
#ifdef HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

#include "DdsReader.h"
#include "ObjLoader.h"
#include "Tarn.h"

namespace fs = std::filesystem;

namespace {

// A 600 x 600 grid of quads with positions, texture coordinates and normals: 1,440,000 face corners
// after triangulation, each grid vertex shared by up to six corners.
const std::string& largeObj() {
    static const std::string path = [] {
        const std::string file = (fs::temp_directory_path() / "mossglen-bench-grid.obj").string();
        std::FILE* out = std::fopen(file.c_str(), "w");
        constexpr int n = 600;
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                std::fprintf(out, "v %d %.4f %d\nvt %.5f %.5f\nvn 0 1 0\n", i, 0.01 * ((i * 7 + j * 3) % 11),
                             j, double(i) / n, double(j) / n);
            }
        }
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                const int a = j * (n + 1) + i + 1, b = a + 1, d = a + n + 1, c = d + 1;
                std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, d, d, d, c, c, c, b, b,
                             b);
            }
        }
        std::fclose(out);
        return file;
    }();
    return path;
}

void parseOnly(tinyobj::attrib_t& attributes, std::vector<tinyobj::shape_t>& shapes) {
    std::vector<tinyobj::material_t> materials;
    std::string warning, error;
    tinyobj::LoadObj(&attributes, &shapes, &materials, &warning, &error, largeObj().c_str(), nullptr, true,
                     true);
}

void BM_LoadGeometryFromObj(benchmark::State& state) {
    for (auto _ : state) {
        GeometryData geometry = loadGeometryFromObj(largeObj(), false);
        benchmark::DoNotOptimize(geometry.indices.data());
    }
}
BENCHMARK(BM_LoadGeometryFromObj)->Unit(benchmark::kMillisecond);

void BM_TinyObjParseOnly(benchmark::State& state) {
    for (auto _ : state) {
        tinyobj::attrib_t attributes;
        std::vector<tinyobj::shape_t> shapes;
        parseOnly(attributes, shapes);
        benchmark::DoNotOptimize(shapes.data());
    }
}
BENCHMARK(BM_TinyObjParseOnly)->Unit(benchmark::kMillisecond);

#ifdef HAVE_MESHOPTIMIZER
// The same parse, then corners expanded and de-duplicated with meshoptimizer's vertex remap.
void BM_TinyObjParseWithMeshoptRemap(benchmark::State& state) {
    struct Corner {
        float values[8];
    };
    for (auto _ : state) {
        tinyobj::attrib_t attributes;
        std::vector<tinyobj::shape_t> shapes;
        parseOnly(attributes, shapes);
        std::vector<Corner> corners;
        for (const auto& shape : shapes) {
            for (const auto& index : shape.mesh.indices) {
                Corner corner{};
                for (int k = 0; k < 3; ++k) {
                    corner.values[k] = attributes.vertices[3 * index.vertex_index + k];
                    corner.values[3 + k] = attributes.normals[3 * index.normal_index + k];
                }
                corner.values[6] = attributes.texcoords[2 * index.texcoord_index];
                corner.values[7] = attributes.texcoords[2 * index.texcoord_index + 1];
                corners.push_back(corner);
            }
        }
        std::vector<unsigned int> remap(corners.size());
        const size_t unique = meshopt_generateVertexRemap(remap.data(), nullptr, corners.size(),
                                                          corners.data(), corners.size(), sizeof(Corner));
        std::vector<Corner> vertices(unique);
        meshopt_remapVertexBuffer(vertices.data(), corners.data(), corners.size(), sizeof(Corner),
                                  remap.data());
        benchmark::DoNotOptimize(vertices.data());
    }
}
BENCHMARK(BM_TinyObjParseWithMeshoptRemap)->Unit(benchmark::kMillisecond);
#endif

#ifdef HAVE_ASSIMP
void BM_AssimpImportJoiningVertices(benchmark::State& state) {
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene =
            importer.ReadFile(largeObj(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_AssimpImportJoiningVertices)->Unit(benchmark::kMillisecond);
#endif

// Shapes of OBJ text that cost the loader the most per byte, each made 64 MiB long.
enum ObjShape {
    TinyFaces,
    WidestFaces,
    UniqueVertices,
    ConcaveFaces,
    LargeConcaveFaces,
    LargestConcaveFace,
    IntricateFaces,
    SpiralFaces,
    CombFaces,
    LongNumber,
    LongComment
};

// A saw blade of `corners` corners: half of them reflex, the worst case for ear clipping.
std::string sawBlade(size_t corners) {
    const size_t teeth = corners / 2 - 1;
    std::string text = "v 0 0 0\nv " + std::to_string(teeth) + " 0 0\n";
    for (size_t tooth = 0; tooth < teeth; ++tooth) {
        text += "v " + std::to_string(double(teeth) - 0.25 - double(tooth)) + " 10 0\nv " +
                std::to_string(double(teeth) - 0.75 - double(tooth)) + " 0.5 0\n";
    }
    return text;
}

std::string faceOfCorners(size_t corners) {
    std::string face = "f";
    for (size_t i = 0; i < corners; ++i) {
        face += " " + std::to_string(i + 1);
    }
    return face + "\n";
}

std::string objOfShape(int shape) {
    constexpr size_t size = size_t{64} << 20;
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    auto repeatLine = [&](const std::string& line) {
        while (text.size() + line.size() <= size) {
            text += line;
        }
    };
    if (shape == TinyFaces) {
        repeatLine("f 1 2 3\n");
    } else if (shape == WidestFaces) {
        // The most indices out per byte in: the most corners of one digit each.
        std::string face = "f";
        for (size_t i = 0; i < objMaxFaceCorners; ++i) {
            face += " " + std::to_string(1 + i % 3);
        }
        repeatLine(face + "\n");
    } else if (shape == UniqueVertices) {
        for (int i = 0; text.size() < size; i += 3) {
            text += "v " + std::to_string(i) + " 0 0\nv 0 " + std::to_string(i) + " 0\nv 0 0 " +
                    std::to_string(i) + "\nf -3 -2 -1\n";
        }
    } else if (shape == ConcaveFaces || shape == LargeConcaveFaces) {
        const size_t corners = shape == ConcaveFaces ? 64 : 4096;
        text = sawBlade(corners);
        repeatLine(faceOfCorners(corners));
    } else if (shape == LargestConcaveFace) {
        // One saw blade of the most corners a face may have, and as many small faces as fill the rest.
        text = sawBlade(objMaxFaceCorners) + faceOfCorners(objMaxFaceCorners);
        repeatLine("f 1 2 3\n");
    } else if (shape == IntricateFaces) {
        // Stars of 4096 corners whose reflex corners are packed around the middle.
        text.clear();
        char line[96];
        for (size_t i = 0; i < 4096; ++i) {
            const double angle = 6.283185307179586 * double(i) / 4096;
            const double radius = i % 2 ? 1e-3 : 1;
            std::snprintf(line, sizeof line, "v %.9g %.9g 0\n", radius * std::cos(angle),
                          radius * std::sin(angle));
            text += line;
        }
        repeatLine(faceOfCorners(4096));
    } else if (shape == SpiralFaces) {
        // Strips of 65,536 corners wound 52 times: every inner corner reflex, the ears along the strip.
        text.clear();
        char line[96];
        const size_t side = objMaxFaceCorners / 2;
        std::vector<std::string> inner;
        for (size_t i = 0; i < side; ++i) {
            const double t = double(i) / double(side - 1);
            const double angle = 6.283185307179586 * 52 * t;
            const double radius = 1.0 + 52 * t;
            std::snprintf(line, sizeof line, "v %.9g %.9g 0\n", (radius + 0.4) * std::cos(angle),
                          (radius + 0.4) * std::sin(angle));
            text += line;
            std::snprintf(line, sizeof line, "v %.9g %.9g 0\n", radius * std::cos(angle),
                          radius * std::sin(angle));
            inner.emplace_back(line);
        }
        for (auto corner = inner.rbegin(); corner != inner.rend(); ++corner) {
            text += *corner;
        }
        repeatLine(faceOfCorners(objMaxFaceCorners));
    } else if (shape == CombFaces) {
        // Combs of 16,383 long thin teeth: 65,532 corners, half of them reflex.
        text.clear();
        const size_t teeth = objMaxFaceCorners / 4 - 1;
        text += "v 0 0 0\nv " + std::to_string(teeth) + " 0 0\n";
        for (size_t tooth = teeth; tooth-- > 0;) {
            const double x = double(tooth);
            text += "v " + std::to_string(x + 0.9) + " 100 0\nv " + std::to_string(x + 0.1) + " 100 0\nv " +
                    std::to_string(x + 0.1) + " 1 0\n";
            if (tooth > 0) {
                text += "v " + std::to_string(x - 0.1) + " 1 0\n";
            }
        }
        repeatLine(faceOfCorners(4 * teeth + 1));
    } else if (shape == LongNumber) {
        text += "v 1." + std::string(size, '0') + " 0 0\nf 1 2 3\n";
    } else {
        text += "# " + std::string(size, 'x') + "\nf 1 2 3\n";
    }
    return text;
}

size_t peakResidentBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    size_t kib = 0;
    while (status && std::fgets(line, sizeof line, status)) {
        std::sscanf(line, "VmHWM: %zu kB", &kib);
    }
    if (status) {
        std::fclose(status);
    }
    return kib << 10;
}

// Loads one shape in a child process, so that its peak resident size is its own. The peak is given as a
// multiple of the text's size, counting the text itself, as the loader reads a file whole.
void BM_ObjWorstShape(benchmark::State& state) {
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            std::string text = objOfShape(static_cast<int>(state.range(0)));
            const size_t textBytes = text.size();
            std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
            if (reset) {
                std::fputs("5", reset);
                std::fclose(reset);
            }
            const size_t before = peakResidentBytes();
            const auto start = std::chrono::steady_clock::now();
            double results[3] = {0, 0, 0};
            try {
                // No triangle bound: this measures the reader's own limits at the file cap.
                GeometryData geometry = parseGeometryFromObj(std::move(text), "shape.obj", SIZE_MAX);
                results[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                results[1] = double(peakResidentBytes() - before + textBytes) / double(textBytes);
                results[2] = double(geometry.indices.size());
            } catch (const std::exception& error) {
                // A refusal is a result too: the time it took is the bound's cost.
                results[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                results[1] = double(peakResidentBytes() - before + textBytes) / double(textBytes);
                results[2] = -1;
                std::fprintf(stderr, "refused: %s\n", error.what());
            }
            if (write(channel[1], results, sizeof results) != sizeof results) {
                _exit(1);
            }
            _exit(0);
        }
        // Only the child holds the writing end: a child that fails ends the read.
        close(channel[1]);
        double results[3] = {0, 0, 0};
        const bool read_ = read(channel[0], results, sizeof results) == sizeof results;
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!read_) {
            state.SkipWithError("child failed");
            break;
        }
        state.SetIterationTime(results[0]);
        state.counters["peak_per_file_byte"] = results[1];
        state.counters["s_per_256MiB"] = results[0] * 4;
        state.counters["indices"] = results[2];
    }
}
BENCHMARK(BM_ObjWorstShape)
    ->ArgName("shape")
    ->DenseRange(TinyFaces, LongComment)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

const char* terrainTexture() {
    static const std::string path = std::string(MOSSGLEN_SOURCE_DIR) + "/assets/textures/terrain.dds";
    return path.c_str();
}

// What the texture loader pays per query: the whole file read and parsed again.
void BM_DdsLevelQuery(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tarnGetDdsImageLevelInfo(terrainTexture(), static_cast<uint32_t>(state.range(0))));
    }
}
BENCHMARK(BM_DdsLevelQuery)->Arg(0)->Unit(benchmark::kMicrosecond);

// Every level of the terrain's BC1 chain decoded to RGBA, as the loader does on a CPU device.
void BM_DecodeBlockCompressedChain(benchmark::State& state) {
    DdsImage image;
    std::string error;
    if (!readDdsFile(terrainTexture(), 1u << 16, image, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<uint8_t> rgba(size_t{image.levels[0].width} * image.levels[0].height * 4);
    for (auto _ : state) {
        for (const DdsLevel& level : image.levels) {
            decodeBlockCompressedLevel(image.format, level.width, level.height,
                                       image.bytes.data() + level.offset, rgba.data());
        }
        benchmark::DoNotOptimize(rgba.data());
    }
}
BENCHMARK(BM_DecodeBlockCompressedChain)->Unit(benchmark::kMillisecond);

void BM_PlainFileRead(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream file(terrainTexture(), std::ios::binary | std::ios::ate);
        std::vector<char> bytes(static_cast<size_t>(file.tellg()));
        file.seekg(0);
        file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    largeObj(); // written once, before any timing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

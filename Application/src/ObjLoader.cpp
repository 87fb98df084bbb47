#include "ObjLoader.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <tiny_obj_loader.h>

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

[[noreturn]] void missingAttribute(const std::string& path, const std::string& detail = "") {
    throw std::runtime_error("Face refers to a vertex attribute that does not exist in " + path +
                             (detail.empty() ? "" : " (" + detail + ")"));
}

// Copies `count` floats of attribute `index`, refusing indices outside the attribute array and values that
// are not finite. The parser marks an absent normal or texture coordinate with -1; a position is never
// absent, and a relative index reaching before the first element comes out below -1.
void readAttribute(const std::vector<tinyobj::real_t>& values, int index, int count, float* out,
                   const std::string& path, bool required) {
    if (index == -1 && !required) {
        return;
    }
    if (index < 0 || static_cast<size_t>(index) * count + count > values.size()) {
        missingAttribute(path);
    }
    for (int i = 0; i < count; ++i) {
        out[i] = values[static_cast<size_t>(index) * count + i];
        if (!std::isfinite(out[i])) {
            throw std::runtime_error("A vertex attribute of " + path + " is not a finite number");
        }
    }
}

// The parser drops a face it cannot use with a warning; a model missing faces is not drawn as it was made.
void refuseDroppedFaces(const std::string& warning, const std::string& path) {
    if (warning.find("ace ") != std::string::npos || warning.find("ndex") != std::string::npos ||
        warning.find("ndices") != std::string::npos) {
        std::string firstLine = warning.substr(0, warning.find('\n'));
        missingAttribute(path, firstLine);
    }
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

// Open-addressing map from vertex key to vertex index: one flat table, no allocation per vertex. Keys of the
// vertices found so far are kept in insertion order, so an index is also the vertex's position in the mesh.
class VertexIndexMap {
  public:
    explicit VertexIndexMap(size_t expected) {
        size_t capacity = 16;
        while (capacity < expected * 2) {
            capacity *= 2;
        }
        slots_.assign(capacity, empty);
        keys_.reserve(expected);
    }

    // The index of `key`, inserting it as the next vertex when new; `inserted` says which.
    uint32_t findOrInsert(const ObjVertexKey& key, bool& inserted) {
        if ((keys_.size() + 1) * 2 > slots_.size()) {
            grow();
        }
        size_t slot = ObjVertexKeyHash{}(key) & (slots_.size() - 1);
        while (slots_[slot] != empty) {
            if (keys_[slots_[slot]] == key) {
                inserted = false;
                return slots_[slot];
            }
            slot = (slot + 1) & (slots_.size() - 1);
        }
        slots_[slot] = static_cast<uint32_t>(keys_.size());
        keys_.push_back(key);
        inserted = true;
        return slots_[slot];
    }

  private:
    static constexpr uint32_t empty = UINT32_MAX;

    void grow() {
        std::vector<uint32_t> old(slots_.size() * 2, empty);
        old.swap(slots_);
        for (uint32_t index = 0; index < keys_.size(); ++index) {
            size_t slot = ObjVertexKeyHash{}(keys_[index]) & (slots_.size() - 1);
            while (slots_[slot] != empty) {
                slot = (slot + 1) & (slots_.size() - 1);
            }
            slots_[slot] = index;
        }
    }

    std::vector<uint32_t> slots_;
    std::vector<ObjVertexKey> keys_;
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

GeometryData loadGeometryFromObj(const std::string& path, bool printMeshStructure) {
    std::string contents;
    std::string reason;
    if (!readRegularFile(path, maxObjFileBytes, contents, reason)) {
        throw std::runtime_error("Cannot open file [" + path + "]: " + reason);
    }
    GeometryData geometry = parseGeometryFromObj(std::move(contents), path);
    if (printMeshStructure) {
        printMesh(geometry);
    }
    return geometry;
}

GeometryData parseGeometryFromObj(std::string contents, const std::string& path) {
    tinyobj::attrib_t attributes;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning;
    std::string error;
    std::istringstream stream(std::move(contents));
    if (!tinyobj::LoadObj(&attributes, &shapes, &materials, &warning, &error, &stream, nullptr, true, true)) {
        throw std::runtime_error(warning + error + " in " + path);
    }
    refuseDroppedFaces(warning, path);

    size_t cornerCount = 0;
    for (const tinyobj::shape_t& shape : shapes) {
        cornerCount += shape.mesh.indices.size();
    }
    GeometryData geometry;
    geometry.indices.reserve(cornerCount);
    // A mesh usually shares each vertex among several corners; a quarter of the corners is a fair first size.
    VertexIndexMap vertexIndices(cornerCount / 4 + 16);
    // The vertex last made for each position index, with the normal and texture-coordinate indices it used:
    // a corner repeating all three indices is that vertex again, found without reading and hashing values.
    struct RecentCorner {
        int normalIndex = 0;
        int texcoordIndex = 0;
        uint32_t vertex = UINT32_MAX;
    };
    std::vector<RecentCorner> recentByPosition(attributes.vertices.size() / 3);
    for (const tinyobj::shape_t& shape : shapes) {
        for (const tinyobj::index_t& corner : shape.mesh.indices) {
            const size_t position = static_cast<size_t>(corner.vertex_index);
            if (position < recentByPosition.size()) {
                const RecentCorner& recent = recentByPosition[position];
                if (recent.vertex != UINT32_MAX && recent.normalIndex == corner.normal_index &&
                    recent.texcoordIndex == corner.texcoord_index) {
                    geometry.indices.push_back(recent.vertex);
                    continue;
                }
            }
            ObjVertexKey key;
            readAttribute(attributes.vertices, corner.vertex_index, 3, key.position, path, true);
            readAttribute(attributes.normals, corner.normal_index, 3, key.normal, path, false);
            readAttribute(attributes.texcoords, corner.texcoord_index, 2, key.textureCoordinate, path, false);
            bool inserted = false;
            const uint32_t index = vertexIndices.findOrInsert(key, inserted);
            if (inserted) {
                geometry.positions.push_back({key.position[0], key.position[1], key.position[2]});
                geometry.normals.push_back({key.normal[0], key.normal[1], key.normal[2]});
                geometry.textureCoordinates.push_back({key.textureCoordinate[0], key.textureCoordinate[1]});
            }
            geometry.indices.push_back(index);
            recentByPosition[position] = {corner.normal_index, corner.texcoord_index, index};
        }
    }
    return geometry;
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

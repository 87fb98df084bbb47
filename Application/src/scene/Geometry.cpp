/*
 * Checks a loaded mesh and copies its three vertex streams and its indices into separate
 * host-coherent Vulkan buffers. The checks all come before the first buffer is created, so a
 * rejected mesh allocates nothing. The caller owns the returned handles and gives them back
 * through destroyGeometryBuffers.
 */
#include "Geometry.h"

#include <string>

#include "Diagnostics.h"
#include "Tarn.h"

namespace {

// The size is in bytes: 24 elements of 12 bytes make 288. An empty vector would ask for a
// zero-sized buffer, which Vulkan does not allow, hence the checks before the uploads.
template <typename T> VkBuffer uploadStream(const std::vector<T>& data, VkBufferUsageFlags usage) {
    return tarnCreateHostCoherentBufferWithData(data.data(), data.size() * sizeof(T),
                                                usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
}

} // namespace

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
    // The count is of single indices, not triangles, as an indexed draw expects it: 12 triangles
    // give 36.
    buffers.numberOfIndices = static_cast<uint32_t>(geometry.indices.size());
    return buffers;
}

// The GPU must have finished every draw that uses these buffers. The struct is const and keeps its
// old handles, so it must not be used or destroyed again afterwards.
void destroyGeometryBuffers(const GeometryBuffers& buffers) {
    tarnDestroyHostCoherentBufferAndItsBackingMemory(buffers.indicesBuffer);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(buffers.textureCoordinatesBuffer);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(buffers.normalsBuffer);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(buffers.positionsBuffer);
}

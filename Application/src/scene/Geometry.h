#pragma once
// A mesh read from a file into the GPU's buffers, one per vertex stream and one of indices.

#include <cstdint>

#include <vulkan/vulkan.h>

#include "ObjLoader.h"

struct GeometryBuffers {
    VkBuffer positionsBuffer = VK_NULL_HANDLE;
    VkBuffer indicesBuffer = VK_NULL_HANDLE;
    uint32_t numberOfIndices = 0;
    VkBuffer normalsBuffer = VK_NULL_HANDLE;
    VkBuffer textureCoordinatesBuffer = VK_NULL_HANDLE;
};

// Stops the program (fatalError) for a mesh without positions or indices, or whose streams differ in length.
GeometryBuffers createAndUploadIntoGpuMemory(const GeometryData& geometry);
void destroyGeometryBuffers(const GeometryBuffers& buffers);

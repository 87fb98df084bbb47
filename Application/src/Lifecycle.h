#pragma once
// Everything the program owns from start-up to shutdown, and the order in which it is built and released.

#include <array>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "Camera.h"
#include "Particles.h"
#include "Pipelines.h"
#include "RenderPass.h"
#include "Scene.h"
#include "Settings.h"
#include "Textures.h"
#include "Utils.h"
#include "VulkanSetup.h"

struct GLFWwindow;

struct Application {
    CommandLineOptions options;
    StartSettings settings;
    GLFWwindow* window = nullptr;
    VulkanContext vulkan;
    VkExtent2D extent{};
    VkImage depthImage = VK_NULL_HANDLE;
    TarnSwapchainConfig swapchainConfig;
    TexturedPipelineVariants texturedPipelineVariants{};
    CustomRenderPass renderPass;
    ScenePipelines pipelines;
    VkDescriptorPool objectDescriptorPool = VK_NULL_HANDLE;
    VkDescriptorPool particleDescriptorPool = VK_NULL_HANDLE;
    VkDescriptorSetLayout objectSetAllocationLayout = VK_NULL_HANDLE;
    VkBuffer particleBuffer = VK_NULL_HANDLE;
    VkDescriptorSet particleDescriptorSet = VK_NULL_HANDLE;
    VkBuffer directionalLightBuffer = VK_NULL_HANDLE;
    VkBuffer secondLightBuffer = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    TextureImage terrainTexture;
    TextureImage tilesTexture;
    TextureImage waterNormalTexture;
    VkSampler sceneSampler = VK_NULL_HANDLE;
    std::array<SceneObject, sceneObjectCount> objects{};
    VkBuffer particleUniformBuffer = VK_NULL_HANDLE;
    std::vector<ParticleRecord> particleStartData;
    std::unique_ptr<Camera> camera;
    VkSemaphore imageAvailableSemaphore = VK_NULL_HANDLE;
    ObjectUniforms uniformBlock{};
};

// Runs start-up to the point where the first frame can be drawn. Throws on the first failure.
void startUp(Application& app, int argc, const char* const* argv);
// Releases everything in the fixed shutdown order; the device is idle afterwards.
void shutDown(Application& app);

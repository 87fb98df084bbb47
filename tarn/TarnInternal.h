#pragma once
// The one framework state of the process, shared by tarn's implementation files.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Tarn.h"

typedef void (*GLFWkeyfun)(GLFWwindow*, int, int, int, int);

namespace tarn {

struct BackingMemory {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0; // the buffer's own size, the bound for copies
    VkDeviceSize allocationSize = 0;
};

struct PipelineLayouts {
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
};

struct PipelineRecord {
    bool shadersFromMemory = false;
    std::string vertexShader;
    std::string fragmentShader;
    TarnGraphicsPipelineConfig config;
};

struct RetiredPipeline {
    VkPipeline pipeline = VK_NULL_HANDLE;
    uint64_t frameStamp = 0;
};

struct FrameworkState {
    VkInstance instance = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkExtent2D imageExtent = {};
    std::vector<TarnSwapchainFramebufferComposition> swapchainImages;

    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    PFN_vkCreateDebugUtilsMessengerEXT createMessenger = nullptr;
    PFN_vkDestroyDebugUtilsMessengerEXT destroyMessenger = nullptr;

    std::vector<std::vector<VkImageView>> imageViews;
    std::vector<std::vector<VkClearValue>> clearValues;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> framebuffers;
    VkSemaphore semaphores[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    VkFence fence = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    uint64_t frameCounter = UINT64_MAX;
    bool hasDepthAttachment = false;
    VkPhysicalDeviceFeatures enabledFeatures{}; // optional features the device was created with
    VkPipeline internalPipeline = VK_NULL_HANDLE;
    bool initialized = false;

    std::unordered_map<uint64_t, BackingMemory> bufferTable;
    std::unordered_map<uint64_t, VkDeviceMemory> imageTable;

    std::unordered_map<uint64_t, PipelineLayouts> layoutRegistry;
    std::map<uint64_t, PipelineRecord> configurationRegistry;
    std::unordered_map<uint64_t, VkPipeline> replacements;
    std::deque<RetiredPipeline> retirementQueue;

    GLFWwindow* hotReloadWindow = nullptr;
    int hotReloadKey = 0;
    int hotReloadMods = 0;
    GLFWkeyfun chainedKeyCallback = nullptr;

    std::vector<TarnReloadParticipant> reloadParticipants;
    TarnReloadReport lastReload;
    std::string buildFailure; // why the last shader compile or pipeline build failed
    // SPIR-V by stage and source, since start-up or the start of the reload under way: the pipeline variants
    // share their files.
    std::map<std::pair<int, std::string>, std::vector<uint32_t>> spirvBySource;
    size_t shaderCompiles = 0; // compiles the pipelines asked for, beyond what spirvBySource answered
};

FrameworkState& state();

inline uint64_t handleKey(const void* handle) {
    return reinterpret_cast<uint64_t>(handle);
}

// Throws the Vulkan-Hpp error for `functionName` unless the result is VK_SUCCESS.
void throwOnFailure(VkResult result, const char* functionName);
// Vulkan-Hpp names: "R8G8B8A8Unorm", "{ ColorAttachment | TransferSrc }".
std::string formatName(VkFormat format);
std::string imageUsageText(VkImageUsageFlags usage);

// Stops with the "not initialized" messages of creation and destruction.
void requireInitializedForCreation(const char* file, int line);
void requireInitializedForDestruction(const char* file, int line);

// Builds a pipeline from the configuration; null when a shader failed to compile or fit (the reason is in
// state().buildFailure). A shader file that cannot be read is fatal, unless `reloading`.
VkPipeline constructPipeline(const TarnGraphicsPipelineConfig& config, bool shadersFromMemory,
                             bool reloading = false);
void buildInternalPipeline();
// Sends a compile to the compiler host ahead of need (see tarnCompileShaderFileAhead).
void compileSourceAhead(const std::string& source, const char* name, int glslangStage);
void compileInternalShadersAhead();
void destroyInternalPipeline();
void releaseLayoutRegistry();

void createValidationMessenger();
void destroyValidationMessenger();

// Compiles one small shader of our own in this process, so that glslang's tables of built-in functions and
// variables exist before any compile runs in a child: each child then starts from them instead of parsing
// the built-in declarations again.
void prepareShaderCompiler();

} // namespace tarn

#define REQUIRE_INITIALIZED_FOR_CREATION() tarn::requireInitializedForCreation(__FILE__, __LINE__)
#define REQUIRE_INITIALIZED_FOR_DESTRUCTION() tarn::requireInitializedForDestruction(__FILE__, __LINE__)

#pragma once
// The one framework state of the process, shared by tarn's implementation files.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <functional>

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
    std::function<void()> reloadRequestHandler; // what the reload key does instead of reloading at once
    TarnReloadReport lastReload;

    // Every pipeline is created through this cache; null when the cache is turned off.
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
    bool pipelineCacheEnabled = true;
    std::string pipelineCachePath; // where it is kept between runs; empty: in memory only

    // Shared by the thread that draws and the one a reload builds on: the SPIR-V kept and the compile count.
    std::mutex compileMutex;
    // SPIR-V by stage and source: the pipeline variants share their files, and a reload compiles only what
    // changed.
    std::map<std::pair<int, std::string>, std::vector<uint32_t>> spirvBySource;
    size_t shaderCompiles = 0; // compiles the pipelines asked for, beyond what spirvBySource answered
};

// What building a pipeline needs of the framework, copied on the thread that draws, so that a build can run
// beside frames without reading state that a re-created swapchain changes.
struct BuildTarget {
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkFormat colorFormat = VK_FORMAT_UNDEFINED;
    bool hasDepth = false;
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
    std::string pipelineCachePath; // where the cache is kept between runs; empty: in memory only
    TarnDeviceAllowance allowance;
};
BuildTarget currentBuildTarget();

// One build: the pipeline and its layouts, or why it could not be built (pipeline null).
// Shader files as read when a reload began: the contents, or why a file could not be read.
struct ShaderFileRead {
    std::string contents;
    std::string failure; // empty when read
};
using ShaderSources = std::map<std::string, ShaderFileRead>;
ShaderFileRead readShaderFile(const std::string& path);

struct BuiltPipeline {
    VkPipeline pipeline = VK_NULL_HANDLE;
    PipelineLayouts layouts;
    std::string failure;
    bool failureShown = false; // the failure was written where it happened (a compile's block, say)
};

} // namespace tarn

namespace tarn {

// One unit of a reload (see tarnBeginReload): the pipelines that share shader files, built and put in use
// together.
struct ReloadUnit {
    std::set<std::string> files;                              // canonical, for the scope
    std::vector<std::string> names;                           // as the pipelines name them, for messages
    std::vector<std::pair<uint64_t, PipelineRecord>> records; // the registry's pipelines in scope
    std::vector<TarnParticipantBuild> participantBuilds;      // begun with their own copies
    std::vector<std::pair<uint64_t, BuiltPipeline>> rebuilt;
    size_t prepared = 0; // participants whose build ran (the last of them failed when `failure` is set)
    std::string failure;
    bool failureShown = false;
    bool built = false;
    // Once in use: the builds each registered pipeline had before (kept until settled or reverted), and
    // whether the participants' replaced builds are kept too.
    std::vector<std::pair<uint64_t, VkPipeline>> previous;
    bool committed = false;
    bool held = false;
};

} // namespace tarn

// One reload's builds beside the ones in use (see tarnBeginReload). Everything the build reads is copied
// here on the thread that draws when the reload begins; the reload's thread then reads only this.
struct TarnPendingReload {
    TarnReloadScope scope;
    tarn::BuildTarget target;
    tarn::ShaderSources sources; // the shader files of the registry's pipelines in scope
    std::vector<tarn::ReloadUnit> units;
    std::chrono::steady_clock::time_point start;
};

namespace tarn {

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

// Builds a pipeline from the configuration for `target`, touching no framework state but the SPIR-V kept;
// null with the reason when a shader failed to read, compile or fit. Shader files come from `sources` when
// given (a reload: a file that could not be read fails the build), else from the disk now (a file that cannot
// be read is fatal). A failed Vulkan call throws, after releasing what the build made.
BuiltPipeline buildPipeline(const BuildTarget& target, const TarnGraphicsPipelineConfig& config,
                            bool shadersFromMemory, const ShaderSources* sources);
// The same for the framework as it stands, recording the layouts; null when a shader failed to compile or
// fit, after its message.
VkPipeline constructPipeline(const TarnGraphicsPipelineConfig& config, bool shadersFromMemory);
void recordLayouts(VkPipeline pipeline, PipelineLayouts layouts);
// Why the last compile on this thread failed (its message block without the leading line break).
extern thread_local std::string lastCompileFailure;
// The framework's pipeline cache: made at initialisation, from the file when one is set and fits.
void createPipelineCache();
// Writes the cache of `target` to its file (see tarnSavePipelineCache); any thread.
void savePipelineCache(const BuildTarget& target);
void destroyPipelineCache();
void buildInternalPipeline();
// Sends a compile to the compiler host ahead of need (see tarnCompileShaderFileAhead).
void compileSourceAhead(const std::string& source, const char* name, int glslangStage);
void compileInternalShadersAhead();
void destroyInternalPipeline();
void releaseLayoutRegistry();

void createValidationMessenger();
void destroyValidationMessenger();

} // namespace tarn

#define REQUIRE_INITIALIZED_FOR_CREATION() tarn::requireInitializedForCreation(__FILE__, __LINE__)
#define REQUIRE_INITIALIZED_FOR_DESTRUCTION() tarn::requireInitializedForDestruction(__FILE__, __LINE__)

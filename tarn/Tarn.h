#pragma once
// tarn, the Vulkan support framework: process-wide framework state, device memory with bookkeeping,
// graphics pipelines with hot reloading, DDS image access and validation messages.
// Every function that reports a fatal framework error writes an ERROR line, terminates GLFW and throws
// FatalError; failing Vulkan calls made through Vulkan-Hpp throw its vk::SystemError.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

struct GLFWwindow;

struct TarnSwapchainImageDetails {
    VkImage imageHandle = VK_NULL_HANDLE; // null: the attachment is absent
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageUsageFlags imageUsage =
        0; // VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT marks the depth attachment
    VkClearValue clearValue = {};
};

struct TarnSwapchainFramebufferComposition {
    TarnSwapchainImageDetails colorAttachmentImageDetails;
    TarnSwapchainImageDetails depthAttachmentImageDetails;
};

struct TarnSwapchainConfig {
    VkSwapchainKHR swapchainHandle = VK_NULL_HANDLE;
    VkExtent2D imageExtent = {};
    std::vector<TarnSwapchainFramebufferComposition> swapchainImages;
};

struct TarnGraphicsPipelineConfig {
    const char* vertexShaderPath = nullptr; // GLSL source text when shaders come from memory
    const char* fragmentShaderPath = nullptr;
    std::vector<VkVertexInputBindingDescription> vertexBindings;
    std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    VkPolygonMode polygonMode = VK_POLYGON_MODE_FILL;
    VkCullModeFlags cullMode = VK_CULL_MODE_NONE;
    std::vector<VkDescriptorSetLayoutBinding> descriptorBindings;
    bool alphaBlending = false;
    // Bindings of the layout that the caller never writes a descriptor for (kept so that its sets fit other
    // pipelines' layouts): a shader that uses one is refused, as one using a binding the layout lacks.
    std::vector<uint32_t> bindingsNeverWritten;
    // The bytes each buffer binding gets (binding, bytes): a shader's block larger than that is refused.
    std::vector<std::pair<uint32_t, VkDeviceSize>> boundBufferBytes;
};

struct TarnDdsImageInfo {
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkExtent2D extent = {};
};

// --- Validation messages ---------------------------------------------------------------------------
// Sets `count` to 1 and returns {"VK_EXT_debug_utils"}. Works before initialisation.
const char** tarnGetRequiredInstanceExtensions(uint32_t* count);
// Prints one validation message; always returns VK_FALSE.
VKAPI_ATTR VkBool32 VKAPI_CALL validationMessageCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                         VkDebugUtilsMessageTypeFlagsEXT types,
                                                         const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                         void* userData);
// How many WARNING or ERROR validation messages the callback has printed in this process.
uint64_t tarnValidationWarningAndErrorCount();

// --- Framework state -------------------------------------------------------------------------------
// Validates the swapchain description and builds the framework state. Never returns false: every
// failure is fatal or throws.
bool tarnInitFramework(VkInstance instance, VkSurfaceKHR surface, VkPhysicalDevice physicalDevice,
                       VkDevice device, VkQueue queue, const TarnSwapchainConfig& swapchainConfig);
// Takes the description of a re-created swapchain: waits for the device, then replaces the views and
// framebuffers (the render pass and pipelines stay). The attachments must keep their formats and the
// presence of depth. Failures are fatal, with the checks of tarnInitFramework.
void tarnUpdateSwapchain(const TarnSwapchainConfig& swapchainConfig);
// Waits for the device and releases the views and framebuffers over the swapchain's images and the depth
// image, which must go before those images do; tarnUpdateSwapchain makes them anew.
void tarnReleaseSwapchainFramebuffers();
// Waits for the device and releases everything tarnInitFramework created.
void tarnDestroyFramework();
// The device given to tarnInitFramework; null before.
VkDevice tarnGetDevice();
// The two subpass dependencies of the framework's render pass. A render pass that framework pipelines are
// drawn in must use the same ones to stay compatible.
std::array<VkSubpassDependency, 2> tarnRenderPassDependencies(bool withDepth);

// --- Memory, buffers and images --------------------------------------------------------------------
VkBuffer tarnCreateHostCoherentBufferWithBackingMemory(VkDeviceSize size, VkBufferUsageFlags usage);
VkBuffer tarnCreateHostCoherentBufferWithData(const void* data, VkDeviceSize size, VkBufferUsageFlags usage);
// Fatal when the buffer is unknown or the write would run past its end.
void tarnCopyDataIntoHostCoherentBuffer(VkBuffer buffer, const void* data, VkDeviceSize size);
void tarnCopyDataIntoHostCoherentBuffer(VkBuffer buffer, VkDeviceSize offset, const void* data,
                                        VkDeviceSize size);
// Size of the memory behind a buffer made by tarn (the larger of its size and its requirements); 0 if
// unknown.
VkDeviceSize tarnGetBufferAllocationSize(VkBuffer buffer);
// An unknown buffer is destroyed after a WARNING line.
void tarnDestroyHostCoherentBufferAndItsBackingMemory(VkBuffer buffer);
// `mipLevels` 0: the full chain of the extent (tarnMipLevelCount).
VkImage tarnCreateDeviceLocalImageWithBackingMemory(uint32_t width, uint32_t height, VkFormat format,
                                                    VkImageUsageFlags usage, uint32_t arrayLayers,
                                                    VkImageCreateFlags flags, uint32_t mipLevels = 0);
VkImage tarnCreateDeviceLocalImageWithBackingMemory(VkPhysicalDevice physicalDevice, VkDevice device,
                                                    uint32_t width, uint32_t height, VkFormat format,
                                                    VkImageUsageFlags usage, VkImageCreateFlags flags = 0);
void tarnDestroyImageAndItsBackingMemory(VkImage image);
// Untracked allocation; the caller frees it with vkFreeMemory.
VkDeviceMemory tarnAllocateDeviceMemory(VkDeviceSize size, VkMemoryRequirements requirements,
                                        VkMemoryPropertyFlags properties);
// floor(log2(max(width, height))) + 1; 1 for a zero extent.
uint32_t tarnMipLevelCount(uint32_t width, uint32_t height);
// Memory type choice: among types allowed by `typeBits` that qualify, the one in the largest heap (lowest
// index on ties). Buffers qualify by having every bit of `properties`, images by being device-local.
// Returns UINT32_MAX when nothing qualifies.
uint32_t tarnChooseBufferMemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t typeBits,
                                    VkMemoryPropertyFlags properties);
uint32_t tarnChooseImageMemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t typeBits);

// --- Graphics pipelines and hot reload ---------------------------------------------------------------
// Never returns null: a pipeline that cannot be built is fatal.
VkPipeline tarnCreateGraphicsPipeline(const TarnGraphicsPipelineConfig& config,
                                      bool shadersFromMemory = false);
// A pipeline registered as built from the config's shader files (a reload rebuilds it from them), but built
// now from the given sources: for files that do not compile yet. Never returns null.
VkPipeline tarnCreateGraphicsPipelineFromSources(const TarnGraphicsPipelineConfig& config,
                                                 const std::string& vertexSource,
                                                 const std::string& fragmentSource);
void tarnDestroyGraphicsPipeline(VkPipeline pipeline);
// Binds the newest build of `pipeline`; at the graphics bind point it also sets the viewport and scissor
// (dynamic in every framework pipeline) to the framework's swapchain extent.
void tarnCmdBindPipeline(VkCommandBuffer commandBuffer, VkPipelineBindPoint bindPoint, VkPipeline pipeline);
// Sets viewport 0 and scissor 0 to cover `extent` (depth range 0 to 1).
void tarnCmdSetViewportAndScissor(VkCommandBuffer commandBuffer, VkExtent2D extent);
// Releasing `key` with exactly `mods` rebuilds every pipeline made by tarnCreateGraphicsPipeline, or, once a
// handler is set, calls the handler instead (which reloads beside the frames).
void tarnEnablePipelineHotReloading(GLFWwindow* window, int key, int mods);
void tarnSetReloadRequestHandler(std::function<void()> handler);
// Which shader files a reload rebuilds from: every pipeline, or only the pipelines built from one of `files`.
// Paths are compared in their canonical form.
struct TarnReloadScope {
    bool everything = true;
    std::set<std::string> files;
    bool covers(const std::string& path) const;
};
// A scope of the given files (made canonical where they exist).
TarnReloadScope tarnReloadScopeOf(const std::vector<std::string>& files);
// A reload goes in use unit by unit: the pipelines that share a shader file, directly or through others,
// form a unit, and a unit's new builds go in use together or not at all, whatever the other units do. The
// pipelines built from shaders in memory form one unit of their own, rebuilt only when every pipeline is.
//
// One participant's part in one unit of one reload. `build` runs later on the reload's own thread beside
// frames and reads nothing but the copy its begin made: it compiles and checks the shaders, makes the new
// pipelines beside the ones in use and returns "" or why it could not (naming the file); it may throw, which
// fails the unit with the exception's message. The rest run on the thread that draws, between frames, once
// the build has ended: `commit` puts what was built in use, keeping the builds it replaces, and returns how
// many it replaced; `discard` releases what was built (after a failure, of whatever was built before it);
// `settle` hands the replaced builds to tarnRetirePipeline; `revert` puts them back in use and retires the
// new ones. `candidate` answers, between the build and the commit, which new build would replace a
// pipeline in use (null when none would), so that the new builds can be tried before they go in use.
struct TarnParticipantBuild {
    std::function<std::string()> build;
    std::function<size_t()> commit;
    std::function<void()> discard;
    std::function<void()> settle;
    std::function<void()> revert;
    std::function<VkPipeline(VkPipeline inUse)> candidate;
};
// Pipelines made outside the framework's registry that reload with it: the shader files of each pipeline
// the participant makes (which places them in units), and `begin`, on the thread that draws when a reload
// begins, for each unit with a pipeline of the participant's in the reload's scope: it copies everything
// those builds read for the scope (the files' contents, render pass, formats, layouts, limits).
struct TarnReloadParticipant {
    std::vector<std::vector<std::string>> pipelineFiles;
    std::function<TarnParticipantBuild(const TarnReloadScope&)> begin;
};
// Adds a participant to every later reload; tarnDestroyFramework forgets them.
void tarnAddReloadParticipant(const TarnReloadParticipant& participant);
// Rebuilds every registered pipeline from its shaders, and every participant's, now (what the reload key
// does without a handler). A unit any of whose shaders fails to read, compile or fit keeps its previous
// builds in use, and the failure is logged and kept in the report; the other units go in use.
void tarnHotReloadPipelines();
// The same in steps, so that the builds run beside frames. tarnBeginReload, on the thread that draws,
// copies what the builds need for `scope` (the shader files' contents among it) and begins each
// participant; tarnBuildReload, on any one thread, compiles, checks and builds from that copy alone beside
// the pipelines in use, unit by unit, runs the participants' builds and, when any unit was built, writes
// the pipeline cache; `superseded` is read between builds, and once true the rest is skipped. Anything a
// build throws becomes its unit's failure: tarnBuildReload itself never throws. tarnEndReload, on the thread
// that draws, between frames, puts every unit that was built in use when `use` is true, but for the units
// given a refusal (by index; "" or missing for none), which are released with that refusal as their
// failure, and for the units in `dropped`, which are released without a word (what they were built from
// changed meanwhile, and a newer reload follows); with `use` false it releases everything and reports
// nothing (the reload was superseded).
// The builds a unit replaces are retired at once, or with `holdPrevious` kept until tarnSettleReload hands
// them to tarnRetirePipeline or tarnRevertReload puts them back in use (the new builds are retired then,
// and the report says `why`).
struct TarnPendingReload;
std::shared_ptr<TarnPendingReload> tarnBeginReload(const TarnReloadScope& scope);
void tarnBuildReload(TarnPendingReload& reload, const std::atomic<bool>& superseded);
void tarnEndReload(TarnPendingReload& reload, bool use, const std::vector<std::string>& refusals = {},
                   bool holdPrevious = false, const std::vector<size_t>& dropped = {});

void tarnSettleReload(TarnPendingReload& reload);
void tarnRevertReload(TarnPendingReload& reload, const std::string& why);
// One unit of a reload, after its build: the shader files its pipelines are built from (as they name
// them), whether everything was built, and why not.
struct TarnReloadUnit {
    std::vector<std::string> files;
    bool built = false;
    std::string failure;
};
std::vector<TarnReloadUnit> tarnReloadUnits(const TarnPendingReload& reload);
// Between the build and tarnEndReload: the new build of unit `unit` that would replace `inUse` (a pipeline
// as the frames bind it: a registered handle or a participant's), or null when none would.
VkPipeline tarnReloadCandidate(const TarnPendingReload& reload, size_t unit, VkPipeline inUse);
// What the last reload did.
struct TarnReloadRefusal {
    std::vector<std::string> files; // of the unit that keeps its previous builds
    std::string failure;
};
struct TarnReloadReport {
    bool attempted = false;
    bool succeeded = false; // every unit went in use
    std::chrono::system_clock::time_point finishedAt{};
    double seconds = 0.0;                    // from the start of the reload to the new builds being in use
    size_t pipelineCount = 0;                // pipelines replaced
    std::string failure;                     // the first failure's message when it did not succeed
    std::vector<TarnReloadRefusal> refusals; // every unit that did not go in use, and why
};
const TarnReloadReport& tarnLastReload();

// --- Pipeline cache ---------------------------------------------------------------------------------
// Where the framework keeps its pipeline cache between runs; read by tarnInitFramework, written by
// tarnSavePipelineCache. An empty path keeps it in memory only; `enabled` false creates every pipeline
// without a cache. Call before tarnInitFramework.
void tarnSetPipelineCacheFile(const std::string& path, bool enabled = true);
// The cache every pipeline of the program is created through (null when turned off).
VkPipelineCache tarnPipelineCache();
// Writes the cache to its file atomically (a temporary file renamed into place), behind a header of ours:
// a WARNING line naming the path when it cannot. On the thread that draws (a reload writes it from its own
// copy of where the cache lives).
void tarnSavePipelineCache();
// The program version the cache file's header carries; a file of another version is not used.
constexpr uint32_t tarnPipelineCacheProgramVersion = 1;
// The largest cache file read.
constexpr size_t tarnMaxPipelineCacheBytes = size_t{256} << 20;
// Queues a superseded pipeline for destruction by tarnDestroyRetiredPipelines.
void tarnRetirePipeline(VkPipeline pipeline);
// The newest build of `pipeline` (itself when it was never rebuilt).
VkPipeline tarnResolvePipeline(VkPipeline pipeline);
// Number of superseded builds waiting to be destroyed.
size_t tarnRetiredPipelineCount();
// Destroys superseded builds; call only while the device is idle.
void tarnDestroyRetiredPipelines();
// The framework's own pipeline built at initialisation.
VkPipeline tarnGetInternalPipeline();

// --- Shader interfaces ------------------------------------------------------------------------------
// One compiled stage of a pipeline, in pipeline order (vertex first).
struct TarnShaderInterface {
    const char* name; // the shader's file, for messages
    VkShaderStageFlagBits stage;
    const std::vector<uint32_t>* spirv;
};
// What a pipeline offers its shaders.
struct TarnPipelineInterface {
    std::vector<VkDescriptorSetLayoutBinding> descriptorBindings; // set 0, the only set
    std::vector<uint32_t> bindingsNeverWritten; // in the layout, but no descriptor is ever written there
    // The bytes the program binds at each buffer binding (binding, bytes); bindings not listed are not
    // checked for size.
    std::vector<std::pair<uint32_t, VkDeviceSize>> boundBufferBytes;
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    std::vector<VkFormat> colorAttachmentFormats; // of the subpass a graphics pipeline draws in
    uint32_t computeInvocationsX = 0;             // invocations one dispatch needs along x; 0: no dispatch
    bool pointListTopology = false;               // the pipeline draws points
};
// What the device allows shaders: its limits and the features enabled on it.
struct TarnDeviceAllowance {
    VkPhysicalDeviceLimits limits{};
    VkPhysicalDeviceFeatures enabledFeatures{};
};
// The most SPIR-V instructions one shader may have: some 60 times the largest shipped shader, and a bound
// on the time the driver takes to compile it into a pipeline.
constexpr size_t tarnMaxShaderInstructions = 32768;
// The most work a driver's inlining may take for one shader: the sum over its functions of the instructions
// each holds once everything it calls is inlined. Measured on a software device, 131072 takes well under a
// second; chains of small functions and call trees that double at each level pass it long before the
// instruction cap, and took minutes and gigabytes.
constexpr uint64_t tarnMaxInlinedShaderWork = 131072;
// The most bytes of variables each invocation may hold (local and private arrays): 8 KiB compile in about a
// second on a software device, 100,000 floats took over a minute and gigabytes.
constexpr uint64_t tarnMaxPrivateShaderBytes = 8192;
// The SPIR-V with every loop's unrolling hints taken out, so that the driver unrolls by its own bounds: a
// forced unroll of a long loop takes it seconds to minutes. The code is the same otherwise.
std::vector<uint32_t> tarnWithoutForcedUnrolling(std::vector<uint32_t> words);
// What one stage's SPIR-V declares and uses, as the check below reads it: for documents of the interface.
struct TarnReflectedVariable {
    uint32_t location = 0;  // the location, or for a descriptor the binding
    uint32_t component = 0; // the first component (a descriptor's set)
    std::string name;       // the variable's name; for a block, the block's
    std::string kind;       // "float", "int", "uint", ...; for a descriptor its type ("uniform buffer")
    uint64_t bytes = 0;     // a block's declared size
};
struct TarnShaderReflection {
    std::vector<TarnReflectedVariable> descriptors; // those the shader uses
    std::vector<TarnReflectedVariable> inputs;      // one per variable, by location
    std::vector<TarnReflectedVariable> outputs;
    std::string error; // set when the module could not be read
};
TarnShaderReflection tarnReflectShader(const std::vector<uint32_t>& spirv, VkShaderStageFlagBits stage);
// The name messages give a descriptor type ("combined image sampler").
const char* tarnDescriptorTypeName(VkDescriptorType type);

// Checks the stages' SPIR-V against the pipeline they go into and the device, before any pipeline exists:
// size; capabilities against the enabled features; every descriptor a stage uses against the layout (set,
// binding, type, array size, image kind, stage visibility, a block's size against the bytes bound there);
// push constants against the layout's ranges; vertex inputs against the attributes (location, numeric type);
// every other stage's inputs against the previous stage's outputs (location, component, numeric type);
// fragment outputs against the colour attachments; the point size written when the pipeline draws points;
// interface sizes, patch size and compute local size, shared memory and dispatch against the device's limits.
// Declared but unused descriptors pass. Returns "" when all fit, else one message naming the shader and the
// binding, location, capability or limit.
std::string tarnCheckPipelineInterface(const std::vector<TarnShaderInterface>& stages,
                                       const TarnPipelineInterface& pipeline,
                                       const TarnDeviceAllowance& device);
// The local size a compute shader declares (1, 1, 1 when the SPIR-V cannot be read).
std::array<uint32_t, 3> tarnComputeLocalSize(const std::vector<uint32_t>& spirv);
// Tells the framework which optional device features the device was created with; until then, and after
// tarnDestroyFramework, it assumes none. Shaders needing a feature that is not enabled are refused.
void tarnSetEnabledDeviceFeatures(const VkPhysicalDeviceFeatures& features);
// The limits of the framework's physical device with the enabled features. Fatal before initialisation.
TarnDeviceAllowance tarnDeviceAllowance();

// --- DDS image access ------------------------------------------------------------------------------
TarnDdsImageInfo tarnGetDdsImageInfo(const char* path);
TarnDdsImageInfo tarnGetDdsImageLevelInfo(const char* path, uint32_t level);
VkBuffer tarnLoadDdsImageLevelIntoHostCoherentBuffer(const char* path, uint32_t level);
// The full mip chain of one DDS file, read once: the format and every extent come from the same read as the
// bytes, packed into one host-coherent staging buffer that the caller destroys.
struct TarnDdsLevelUpload {
    VkExtent2D extent = {};
    VkDeviceSize bufferOffset = 0;
    VkDeviceSize size = 0;
};
struct TarnDdsUpload {
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    std::vector<TarnDdsLevelUpload> levels;
    VkBuffer buffer = VK_NULL_HANDLE;
};
// Whether block-compressed levels are handed over as they are or decoded to RGBA8 (R8G8B8A8_SRGB): a device
// that is a CPU decodes a whole block at every sample, so there they are decoded once, at load. A chain that
// would take more than tarnMaxDecodedTextureBytes decoded (4 to 8 times its blocks, held twice while it
// goes up) stays compressed.
enum class TarnBlockDecoding { WhereTheDeviceIsACpu, Never, Always };
// Whether the framework's device rasterises on the CPU (VK_PHYSICAL_DEVICE_TYPE_CPU); false before
// initialisation.
bool tarnDeviceIsACpu();
constexpr VkDeviceSize tarnMaxDecodedTextureBytes = VkDeviceSize{64} << 20;
// Stops the program when the file cannot be read, is larger than the device's largest image, has a format
// the device cannot sample, or lacks a level of the full chain down to 1x1.
TarnDdsUpload
tarnLoadDdsImageIntoHostCoherentBuffer(const char* path,
                                       TarnBlockDecoding decoding = TarnBlockDecoding::WhereTheDeviceIsACpu);

// --- GLSL compilation ------------------------------------------------------------------------------
// A compile still running after this long is stopped and refused (the slowest shader of 1 MiB that anyone
// writes by hand compiles in well under a second; generated ones can take hours).
constexpr std::chrono::milliseconds tarnShaderCompileTimeLimit{20000};
// Starts the helper process that forks every shader compile, with glslang's built-in tables made once in it.
// Call it early, while the program is small (before the window and the device): children forked from a large
// program cost tens of milliseconds each. Without it, compiles are forked from the program itself.
void tarnStartShaderCompilerHost();
void tarnStopShaderCompilerHost();
// Sends the compile of a shader file to the host ahead of need: a pipeline built later from the same file,
// unchanged, takes its answer instead of compiling again. Without a host, it compiles when first needed.
void tarnCompileShaderFileAhead(const char* path, VkShaderStageFlagBits stage);
// Compiles GLSL to SPIR-V in a child process (a crash or a runaway compile there is a failed compile);
// logs failures and returns an empty vector instead of throwing.
std::vector<uint32_t> compileShaderSource(const char* source, const char* name, int glslangStage);
// The same for a build input (a file's text with what it includes, which a C string cannot hold).
std::vector<uint32_t> compileShaderSource(const std::string& source, const char* name, int glslangStage);
// SPIR-V kept by stage and source text, shared by the framework's pipelines and the program's own: a source
// compiled once is not compiled again while it is kept. Any thread.
bool tarnFindCompiledShader(VkShaderStageFlagBits stage, const std::string& source,
                            std::vector<uint32_t>& words);
void tarnKeepCompiledShader(VkShaderStageFlagBits stage, const std::string& source,
                            const std::vector<uint32_t>& words);
// The stage table (GlslCompiler.h): Vulkan stage bit to glslang stage; -1 for a bit it does not hold.
int tarnGlslangStageForVulkanStage(VkShaderStageFlagBits stage);

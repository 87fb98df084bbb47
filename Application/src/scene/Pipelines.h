#pragma once
// The scene's shader modules, descriptor and pipeline layouts, pipelines and the six framework variants.

#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan.h>

#include "StandInShaders.h"
#include "Tarn.h"

struct StartSettings;

// Pipeline to layout, for the per-object draw; a reload replaces the entries of the pipelines it replaces.
extern std::unordered_map<VkPipeline, VkPipelineLayout> pipelineLayoutRegistry;

// The layout a pipeline was registered with; throws std::runtime_error for an unknown pipeline.
VkPipelineLayout tarnGetLayoutForPipeline(VkPipeline pipeline);

struct SceneShaderFile {
    const char* path;
    VkShaderStageFlagBits stage;
};
// The nine scene shaders in the order they are compiled.
extern const std::array<SceneShaderFile, 9> sceneShaderFiles;

struct MeshVertexInput {
    std::array<VkVertexInputBindingDescription, 3> bindings;
    std::array<VkVertexInputAttributeDescription, 3> attributes;
};
MeshVertexInput meshVertexInput();

std::vector<VkDescriptorSetLayoutBinding> objectSetLayoutBindings();
// The object layout's storage-buffer binding: in the layout so that the sets fit every object pipeline, but
// the program writes no descriptor there.
constexpr uint32_t objectStorageBinding = 5;
std::vector<VkDescriptorSetLayoutBinding> particleSetLayoutBindings();
// The bytes the program binds at each buffer binding of the object sets and of the particle set.
std::vector<std::pair<uint32_t, VkDeviceSize>> objectBoundBufferBytes();
std::vector<std::pair<uint32_t, VkDeviceSize>> particleBoundBufferBytes();

// [polygon index][cull index]: fill/line by none/back/front.
using TexturedPipelineVariants = std::array<std::array<VkPipeline, 3>, 2>;
// Built from the stand-ins' sources when `standIns` covers the textured objects' files.
TexturedPipelineVariants createTexturedPipelineVariants(const SceneStandIns& standIns = {});
void destroyTexturedPipelineVariants(const TexturedPipelineVariants& variants);

struct ScenePipelines {
    // In creation order: texture.vert, waterTexture.vert, water.tesc, water.tese, texture.frag,
    // waterTexture.frag, particle.comp, textureParticle.vert, textureParticle.frag.
    std::array<VkShaderModule, 9> shaderModules{};
    std::array<std::vector<uint32_t>, 9> shaderSpirv; // until createScenePipelines has checked the interfaces
    VkDescriptorSetLayout objectDescriptorSetLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout particleDescriptorSetLayout = VK_NULL_HANDLE;
    VkPipelineLayout objectPipelineLayout = VK_NULL_HANDLE;
    VkPipelineLayout particlePipelineLayout = VK_NULL_HANDLE;
    VkPipeline texturedPipeline = VK_NULL_HANDLE;
    VkPipeline waterPipeline = VK_NULL_HANDLE;
    VkPipeline particlePipeline = VK_NULL_HANDLE;
    VkPipeline particleComputePipeline = VK_NULL_HANDLE;
    uint32_t particleWorkgroupCount = 0; // for the local size particle.comp declares
};

// Compiles the nine scene shaders, in their fixed order, keeping their SPIR-V in `spirv`.
// Sends the compiles of every shader file the start-up builds from to the compiler host, which works on them
// while the program goes on. The builds later take the answers of files that did not change.
void compileShadersAhead();
// A file `standIns` covers is compiled from its stand-in's source instead.
std::array<VkShaderModule, 9> createSceneShaderModules(VkDevice device,
                                                       std::array<std::vector<uint32_t>, 9>& spirv,
                                                       const SceneStandIns& standIns = {});
// Reads, compiles and checks the nine scene shaders as createSceneShaderModules and createScenePipelines
// would, and answers with stand-ins for the files of every pipeline whose shaders fail, and why.
SceneStandIns findBrokenSceneShaders(VkFormat colorFormat, const TarnDeviceAllowance& device);
// One scene pipeline as its shaders see it: its name, its shader files (indices of sceneShaderFiles, in stage
// order) and what it offers them, drawing into a colour attachment of `colorFormat`. The check below and
// the documents of the interface read the same table.
struct ScenePipelineInterface {
    std::string name;
    std::vector<size_t> modules;
    TarnPipelineInterface offered;
    std::map<uint32_t, std::string> bound; // what the program writes at each binding, in words
};
std::vector<ScenePipelineInterface> scenePipelineInterfaces(VkFormat colorFormat);

// Checks the nine scene shaders' SPIR-V (in sceneShaderFiles order) against their pipelines, drawn into a
// colour attachment of `colorFormat`, and the device: "" when all fit, else the message of the first that
// does not, naming it and the binding, location, capability or limit.
std::string checkSceneShaders(const std::array<std::vector<uint32_t>, 9>& spirv, VkFormat colorFormat,
                              const TarnDeviceAllowance& device);
// Which of the four scene pipelines (textured objects, water, particle draw, particle simulation) an
// operation takes.
using ScenePipelineSelection = std::array<bool, 4>;
// The scene pipelines built from a file of the scope: the one table of pipelines and their files.
ScenePipelineSelection scenePipelinesBuiltFrom(const TarnReloadScope& scope);
// checkSceneShaders for the selected pipelines alone (the others' SPIR-V may be missing).
std::string checkScenePipelines(const std::array<std::vector<uint32_t>, 9>& spirv, VkFormat colorFormat,
                                const TarnDeviceAllowance& device, const ScenePipelineSelection& selected);
// One line per scene pipeline: its name and the shader files it is built from.
std::string describeScenePipelines();
// Builds layouts and pipelines against `renderPass` (colour attachment of `colorFormat`) from the modules
// already in `pipelines`. Shaders that checkSceneShaders refuses are fatal, with its message.
void createScenePipelines(VkDevice device, VkRenderPass renderPass, VkFormat colorFormat,
                          ScenePipelines& pipelines);

// What a reload of the scene's pipelines reads, copied on the thread that draws when the reload begins: the
// reload's thread builds from this alone, so a swapchain re-created meanwhile (a new description, new
// framebuffers) changes nothing it reads. The render pass and layouts it names stay alive until shutdown,
// which stops the reload first.
struct SceneBuildSnapshot {
    VkDevice device = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkFormat colorFormat = VK_FORMAT_UNDEFINED; // of the images the scene is drawn into
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
    TarnDeviceAllowance allowance;
    ScenePipelineSelection selected{};
    VkDescriptorSetLayout objectDescriptorSetLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout particleDescriptorSetLayout = VK_NULL_HANDLE;
    VkPipelineLayout objectPipelineLayout = VK_NULL_HANDLE;
    VkPipelineLayout particlePipelineLayout = VK_NULL_HANDLE;
    uint32_t particleWorkgroupCount = 0; // of the simulation in use
    // The selected pipelines' shader files as read when the reload began, by the program's name for them;
    // a file missing here could not be read, for the reason in `unreadable`.
    std::map<std::string, std::string> sources;
    std::map<std::string, std::string> unreadable;
};
// Copies what a reload of the pipelines built from a file of `scope` reads; on the thread that draws.
// `sources` and `unreadable` are the scene's shader files as the reload read them.
SceneBuildSnapshot sceneBuildSnapshot(VkDevice device, VkRenderPass renderPass, VkFormat colorFormat,
                                      const ScenePipelines& current, const TarnReloadScope& scope,
                                      const std::map<std::string, std::string>& sources,
                                      const std::map<std::string, std::string>& unreadable);
// A reload of the scene's pipelines, in the framework's reload, from `snapshot` alone: compiles the selected
// pipelines' shaders whose SPIR-V is not kept, checks them and builds those pipelines into `pending` (sharing
// the layouts in use), touching nothing the frames use (it runs beside them); it returns "" or the first
// failure, naming the file (and the line, for a compile error), and leaves nothing in `pending` then.
// `commit`, between frames, puts what `pending` holds in use, keeps the pipelines it replaces in
// `previous` and returns how many; `settle` hands them to tarnRetirePipeline, `revert` puts them back in use
// and retires the ones that replaced them; `discard` releases `pending`. `sceneCandidateFor` is the build in
// `pending` that would replace `inUse` (null when none would).
std::string prepareScenePipelines(const SceneBuildSnapshot& snapshot, ScenePipelines& pending);
size_t commitScenePipelines(ScenePipelines& current, ScenePipelines& pending, ScenePipelines& previous);
void settleScenePipelines(ScenePipelines& previous);
void revertScenePipelines(ScenePipelines& current, ScenePipelines& previous);
void discardScenePipelines(VkDevice device, ScenePipelines& pending);
VkPipeline sceneCandidateFor(ScenePipelines& current, ScenePipelines& pending, VkPipeline inUse);
// The shader files of each of the four scene pipelines, by the program's name for them: what places them
// in the reload's units.
std::vector<std::vector<std::string>> scenePipelineFiles();

// Replaces the selected pipelines' builds and their modules by ones from the stand-ins' sources; the device
// must be idle.
void standInScenePipelines(VkDevice device, VkRenderPass renderPass, ScenePipelines& pipelines,
                           const ScenePipelineSelection& selected);

// Shutdown pieces, in the order they are called.
void destroyScenePipelinesAndModules(VkDevice device, ScenePipelines& pipelines);
void destroyScenePipelineLayouts(VkDevice device, ScenePipelines& pipelines);

VkDescriptorSetLayout createDescriptorSetLayout(VkDevice device,
                                                const std::vector<VkDescriptorSetLayoutBinding>& bindings);

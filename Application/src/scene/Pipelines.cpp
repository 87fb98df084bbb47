#include "Pipelines.h"

#include "StandInShaders.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "Diagnostics.h"
#include "Particles.h"
#include "Scene.h"
#include "PipelineBuilder.h"
#include "PathUtils.h"
#include "FileInput.h"
#include "ShaderText.h"
#include "Shaders.h"

std::unordered_map<VkPipeline, VkPipelineLayout> pipelineLayoutRegistry;

namespace {

// The values index sceneShaderFiles as well as the SPIR-V and module arrays, so the order here has
// to be that table's order: ParticleComp is 6 and particle.comp is entry 6. A new file needs an
// entry in both at the same position, and the arrays of 9 have to grow with them.
enum ShaderModuleIndex {
    TextureVert,
    WaterTextureVert,
    WaterTesc,
    WaterTese,
    TextureFrag,
    WaterTextureFrag,
    ParticleComp,
    TextureParticleVert,
    TextureParticleFrag
};

} // namespace

// The stage given here is the one each file is compiled for and checked as; buildScenePipelines
// names the stages again when it fills its pipeline descriptions, so a changed entry has to be
// changed there too.
const std::array<SceneShaderFile, 9> sceneShaderFiles = {
    {{"assets/shaders/texture.vert", VK_SHADER_STAGE_VERTEX_BIT},
     {"assets/shaders/waterTexture.vert", VK_SHADER_STAGE_VERTEX_BIT},
     {"assets/shaders/water.tesc", VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT},
     {"assets/shaders/water.tese", VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT},
     {"assets/shaders/texture.frag", VK_SHADER_STAGE_FRAGMENT_BIT},
     {"assets/shaders/waterTexture.frag", VK_SHADER_STAGE_FRAGMENT_BIT},
     {"assets/shaders/particle.comp", VK_SHADER_STAGE_COMPUTE_BIT},
     {"assets/shaders/textureParticle.vert", VK_SHADER_STAGE_VERTEX_BIT},
     {"assets/shaders/textureParticle.frag", VK_SHADER_STAGE_FRAGMENT_BIT}}};

namespace {

// Shutdown releases the modules in this order of the table above.
constexpr ShaderModuleIndex moduleReleaseOrder[9] = {
    WaterTextureVert, WaterTextureFrag, TextureFrag,         TextureVert,        WaterTesc,
    WaterTese,        ParticleComp,     TextureParticleVert, TextureParticleFrag};

constexpr VkShaderStageFlags allGraphicsStages =
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT |
    VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

VkPipelineLayout createPipelineLayout(VkDevice device, VkDescriptorSetLayout setLayout) {
    // The call below goes to the overload that takes a list of set layouts and returns a VkResult;
    // this one turns a failure into an exception, so its callers never go on with a layout that
    // was not made.
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (createPipelineLayout(device, {setLayout}, layout) != VK_SUCCESS) {
        throw std::runtime_error("Failed to create pipeline layout");
    }
    return layout;
}

// The scene's pipelines draw the meshes' vertex input (or none, for the particles) into the scene's render
// pass with depth. Their blending keeps the attachment's alpha as the shader wrote it (the picture's alpha
// is the drawn one), unlike the framework's.
GraphicsPipelineDescription sceneDescription(VkRenderPass renderPass, VkPipelineCache cache,
                                             VkPipelineLayout layout, bool meshInput) {
    GraphicsPipelineDescription description;
    // Without mesh input the binding and attribute lists are left as the description starts them.
    // The particle draw binds no vertex buffer and takes its records from the storage buffer at
    // binding 5 instead.
    if (meshInput) {
        const MeshVertexInput mesh = meshVertexInput();
        description.vertexBindings.assign(mesh.bindings.begin(), mesh.bindings.end());
        description.vertexAttributes.assign(mesh.attributes.begin(), mesh.attributes.end());
    }
    // The particle pipeline overrides this, and the water keeps it but changes which winding
    // counts as the front.
    description.cullMode = VK_CULL_MODE_BACK_BIT;
    description.depthTest = true;
    description.blend = GraphicsPipelineDescription::alphaBlended(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO);
    description.layout = layout;
    description.renderPass = renderPass;
    description.cache = cache;
    return description;
}

// Turns a failed build into an exception. The shader modules named in the description's stages
// have to be alive during the call; Vulkan does not need them once the pipeline exists.
VkPipeline createScenePipeline(VkDevice device, const GraphicsPipelineDescription& description) {
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (createGraphicsPipeline(device, description, pipeline) != VK_SUCCESS) {
        throw std::runtime_error("Failed to create graphics pipeline");
    }
    return pipeline;
}

VkPipeline createComputePipeline(VkDevice device, VkPipelineCache cache, VkShaderModule module,
                                 VkPipelineLayout layout) {
    // The zeroed fields mean no flags and no base pipeline to derive from. The cache only saves
    // compile time, and a null one is allowed.
    VkComputePipelineCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    createInfo.stage = shaderStage(VK_SHADER_STAGE_COMPUTE_BIT, module);
    createInfo.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vkCreateComputePipelines(device, cache, 1, &createInfo, nullptr, &pipeline) != VK_SUCCESS) {
        throw std::runtime_error("Failed to create compute pipeline");
    }
    return pipeline;
}

} // namespace

// Throws for a handle without an entry rather than returning a null layout. registerSceneLayouts
// enters the three graphics pipelines and not the particle simulation, whose layout is passed to
// recordParticleSimulation directly.
VkPipelineLayout tarnGetLayoutForPipeline(VkPipeline pipeline) {
    const auto found = pipelineLayoutRegistry.find(pipeline);
    if (found == pipelineLayoutRegistry.end()) {
        throw std::runtime_error("Couldn't find the VkPipeline passed to tarnGetLayoutForPipeline. ");
    }
    return found->second;
}

// Three separate, tightly packed vertex buffers: two of three floats (3 x 4 = 12 bytes a vertex)
// and one of two floats (8 bytes). Location n reads binding n at offset 0, since no buffer
// interleaves attributes. The pipelines and the shader check all take the layout from here, so a
// change to a stride or location reaches them together.
MeshVertexInput meshVertexInput() {
    MeshVertexInput input;
    input.bindings = {{{0, 12, VK_VERTEX_INPUT_RATE_VERTEX},
                       {1, 12, VK_VERTEX_INPUT_RATE_VERTEX},
                       {2, 8, VK_VERTEX_INPUT_RATE_VERTEX}}};
    input.attributes = {{{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                         {1, 1, VK_FORMAT_R32G32B32_SFLOAT, 0},
                         {2, 2, VK_FORMAT_R32G32_SFLOAT, 0}}};
    return input;
}

// The bindings of one object's set. Binding 5 is part of the layout, but sceneInterface and the
// textured variants pass objectStorageBinding to the check as never written. A layout may declare
// a binding that stays empty as long as no shader uses it.
std::vector<VkDescriptorSetLayoutBinding> objectSetLayoutBindings() {
    return {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, allGraphicsStages, nullptr},
            {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, allGraphicsStages, nullptr},
            {2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, allGraphicsStages, nullptr},
            {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
            {4, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
            {5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
             VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
}

// One set serves both the simulation and the draw, so the stage flags of both bindings include
// compute as well as vertex. The numbers 0 and 5 have to match the two writes in
// writeParticleDescriptors; the gap between them is allowed in Vulkan.
std::vector<VkDescriptorSetLayoutBinding> particleSetLayoutBindings() {
    return {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
             VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT,
             nullptr},
            {5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
             VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
}

// Pairs of binding and bytes bound there, handed to the shader check along with the set's
// bindings. The samplers at 3 and 4 have no byte size, and the storage binding gets no buffer, so
// those three are left out.
std::vector<std::pair<uint32_t, VkDeviceSize>> objectBoundBufferBytes() {
    return {{0, sizeof(ObjectUniforms)}, {1, sizeof(DirectionalLightBlock)}, {2, sizeof(SecondLightBlock)}};
}

// The storage buffer holds 48 x 100000 = 4,800,000 bytes, so a larger record or a higher count
// changes what the check is told without an edit here.
std::vector<std::pair<uint32_t, VkDeviceSize>> particleBoundBufferBytes() {
    return {{0, sizeof(ObjectUniforms)}, {5, sizeof(ParticleRecord) * particleCount}};
}

// The binding list is read only during the call, so a temporary vector from
// objectSetLayoutBindings or particleSetLayoutBindings will do. The caller owns the layout, and a
// failure throws.
VkDescriptorSetLayout createDescriptorSetLayout(VkDevice device,
                                                const std::vector<VkDescriptorSetLayoutBinding>& bindings) {
    VkDescriptorSetLayoutCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    createInfo.bindingCount = static_cast<uint32_t>(bindings.size());
    createInfo.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(device, &createInfo, nullptr, &layout) != VK_SUCCESS) {
        throw std::runtime_error("Failed to create descriptor set layout");
    }
    return layout;
}

// Makes 2 x 3 = 6 pipelines, indexed as [polygon][cull]: the first index picks filled or line, the
// second no culling, back or front. variants[1][2] is therefore the line pipeline that culls front
// faces. Filling lines needs the device feature fillModeNonSolid.
TexturedPipelineVariants createTexturedPipelineVariants(const SceneStandIns& standIns) {
    constexpr VkPolygonMode polygonModes[2] = {VK_POLYGON_MODE_FILL, VK_POLYGON_MODE_LINE};
    constexpr VkCullModeFlags cullModes[3] = {VK_CULL_MODE_NONE, VK_CULL_MODE_BACK_BIT,
                                              VK_CULL_MODE_FRONT_BIT};
    const MeshVertexInput mesh = meshVertexInput();
    TexturedPipelineVariants variants{};
    // The configurations below keep only the c_str() pointers of these two strings, so the strings
    // have to live outside the loops.
    const std::string vertexPath = resolveShaderPath(sceneShaderFiles[TextureVert].path);
    const std::string fragmentPath = resolveShaderPath(sceneShaderFiles[TextureFrag].path);
    for (int polygon = 0; polygon < 2; ++polygon) {
        for (int cull = 0; cull < 3; ++cull) {
            TarnGraphicsPipelineConfig config;
            config.vertexShaderPath = vertexPath.c_str();
            config.fragmentShaderPath = fragmentPath.c_str();
            config.vertexBindings.assign(mesh.bindings.begin(), mesh.bindings.end());
            config.vertexAttributes.assign(mesh.attributes.begin(), mesh.attributes.end());
            config.polygonMode = polygonModes[polygon];
            config.cullMode = cullModes[cull];
            config.descriptorBindings = objectSetLayoutBindings();
            // Goes with the full object bindings set just above: the layout offers the storage
            // binding, and this tells the check that no descriptor is ever put there.
            config.bindingsNeverWritten = {objectStorageBinding};
            config.boundBufferBytes = objectBoundBufferBytes();
            config.alphaBlending = false;
            // Registered with the files either way: a reload of them replaces a stand-in.
            variants[polygon][cull] =
                standIns.covers(sceneShaderFiles[TextureVert].path)
                    ? tarnCreateGraphicsPipelineFromSources(
                          config, standIns.sources.at(sceneShaderFiles[TextureVert].path),
                          standIns.sources.at(sceneShaderFiles[TextureFrag].path))
                    : tarnCreateGraphicsPipeline(config);
        }
    }
    return variants;
}

// These pipelines came from the framework's create functions, so they go back through its destroy
// function and not through vkDestroyPipeline.
void destroyTexturedPipelineVariants(const TexturedPipelineVariants& variants) {
    for (const auto& row : variants) {
        for (VkPipeline variant : row) {
            tarnDestroyGraphicsPipeline(variant);
        }
    }
}

void compileShadersAhead() {
    // The framework's variants are built from the textured objects' two files.
    for (const ShaderModuleIndex index : {TextureVert, TextureFrag}) {
        // The path is resolved here as it is in createTexturedPipelineVariants, so both name the
        // same file to the framework.
        tarnCompileShaderFileAhead(resolveShaderPath(sceneShaderFiles[index].path).c_str(),
                                   sceneShaderFiles[index].stage);
    }
    std::vector<GlslSource> sources;
    for (const SceneShaderFile& file : sceneShaderFiles) {
        std::string source;
        std::string reason;
        // One unreadable file drops the whole batch, as nothing is handed on until the loop has
        // ended. That costs only the head start, so `reason` is not used here.
        if (!readShaderBuildInput(file.path, source, reason)) {
            return; // reported when the modules are made
        }
        sources.push_back({std::move(source), file.path, file.stage});
    }
    // The texts are moved into the call, because `sources` ends with this function.
    compileGlslAhead(std::move(sources));
}

std::array<VkShaderModule, 9> createSceneShaderModules(VkDevice device,
                                                       std::array<std::vector<uint32_t>, 9>& spirv,
                                                       const SceneStandIns& standIns) {
    // The files are read first and compiled side by side; paths, failures and modules then follow in file
    // order, as if each had been compiled in turn. A file that cannot be read stops the list there.
    std::vector<GlslSource> sources;
    // Holds the read error until the files before it have been compiled. If file 3 cannot be read,
    // files 0 to 2 are still compiled, and an error in file 1 is thrown ahead of the read error.
    std::exception_ptr unreadable;
    for (const SceneShaderFile& file : sceneShaderFiles) {
        try {
            sources.push_back({standIns.covers(file.path)
                                   ? standIns.sources.at(file.path)
                                   : withShaderIncludes(readFileContents(file.path), file.path),
                               file.path, file.stage});
        } catch (const std::runtime_error&) {
            // Leaving the loop here makes `sources` a prefix of the file table. That is why index
            // i below means the same file in `compiled`, `sources`, `spirv` and sceneShaderFiles.
            unreadable = std::current_exception();
            break;
        }
    }
    std::vector<CompiledGlsl> compiled = compileGlslTogether(sources);
    std::array<VkShaderModule, 9> modules{};
    try {
        for (size_t i = 0; i < compiled.size(); ++i) {
            modules[i] =
                createShaderModule(device, std::move(compiled[i]), sceneShaderFiles[i].path, &spirv[i]);
            // The first reload of one file takes the others' SPIR-V from here.
            tarnKeepCompiledShader(sources[i].stage, sources[i].source, spirv[i]);
        }
    } catch (const std::runtime_error&) {
        // Slots not reached yet are still VK_NULL_HANDLE, which vkDestroyShaderModule ignores, so
        // the whole array can be walked after a failure at any index.
        for (VkShaderModule module : modules) {
            vkDestroyShaderModule(device, module, nullptr);
        }
        throw;
    }
    // The files before the unreadable one all compiled, but a partial set is of no use to the
    // caller: their modules are released and the saved error goes on.
    if (unreadable) {
        for (VkShaderModule module : modules) {
            vkDestroyShaderModule(device, module, nullptr);
        }
        std::rethrow_exception(unreadable);
    }
    return modules;
}

namespace {

// The kinds of descriptor set and fixed state a shader can meet. The two particle kinds share
// their bindings and differ in the rest: the draw has a colour attachment and a point list, the
// simulation a number of invocations to cover.
enum class SceneInterface { Objects, ParticleDraw, ParticleCompute };

// Every pipeline of the scene with the shader files it is built from, in pipeline order. The framework's
// F1/F2 variants of the textured objects are built from the same two files.
struct ScenePipelineShaders {
    // Shown to people in describeScenePipelines and scenePipelineInterfaces; no lookup goes by it.
    const char* name;
    // Indices into sceneShaderFiles. In the table below each of the nine files belongs to exactly
    // one pipeline, so a changed file leads to one rebuilt scene pipeline.
    std::vector<ShaderModuleIndex> modules;
    SceneInterface interface;
};
// The position in this table is the pipeline's number everywhere: 0 textured, 1 water, 2 particle
// draw, 3 simulation. ScenePipelineSelection, buildScenePipelines and scenePipelineHandles use the
// same numbers, so a reordering here has to be made there as well.
const ScenePipelineShaders scenePipelineShaders[] = {
    {"textured objects (and the F1/F2 variants)", {TextureVert, TextureFrag}, SceneInterface::Objects},
    {"water", {WaterTextureVert, WaterTesc, WaterTese, WaterTextureFrag}, SceneInterface::Objects},
    {"particle draw", {TextureParticleVert, TextureParticleFrag}, SceneInterface::ParticleDraw},
    {"particle simulation", {ParticleComp}, SceneInterface::ParticleCompute},
};

// Describes what the scene provides to a pipeline's shaders, for tarnCheckPipelineInterface to
// compare with what they declare. It is built from the same binding functions as the real set
// layouts, so the check and the pipelines cannot drift apart on those.
TarnPipelineInterface sceneInterface(SceneInterface interface, VkFormat colorFormat) {
    TarnPipelineInterface pipeline;
    switch (interface) {
    // The braces give `mesh` a scope of its own; without them the later case labels would jump
    // past its initialisation, which C++ does not allow.
    case SceneInterface::Objects: {
        const MeshVertexInput mesh = meshVertexInput();
        pipeline.descriptorBindings = objectSetLayoutBindings();
        // The object sets never get a descriptor at the storage binding: a shader must not read it.
        pipeline.bindingsNeverWritten = {objectStorageBinding};
        pipeline.boundBufferBytes = objectBoundBufferBytes();
        pipeline.vertexAttributes.assign(mesh.attributes.begin(), mesh.attributes.end());
        pipeline.colorAttachmentFormats = {colorFormat};
        break;
    }
    case SceneInterface::ParticleDraw:
        pipeline.descriptorBindings = particleSetLayoutBindings();
        pipeline.boundBufferBytes = particleBoundBufferBytes();
        pipeline.colorAttachmentFormats = {colorFormat};
        // In a point list the size of a point comes from gl_PointSize in the vertex shader, so the
        // topology matters to what that shader has to write.
        pipeline.pointListTopology = true;
        break;
    case SceneInterface::ParticleCompute:
        pipeline.descriptorBindings = particleSetLayoutBindings();
        pipeline.boundBufferBytes = particleBoundBufferBytes();
        // The number of invocations along x the scene needs, one for each particle.
        // createScenePipelines divides it by the shader's local size to get the workgroups.
        pipeline.computeInvocationsX = particleCount;
        break;
    }
    return pipeline;
}

} // namespace

std::string checkSceneShaders(const std::array<std::vector<uint32_t>, 9>& spirv, VkFormat colorFormat,
                              const TarnDeviceAllowance& device) {
    return checkScenePipelines(spirv, colorFormat, device, {true, true, true, true});
}

namespace {

// Words for a reader, keyed by binding number. They are kept by hand: a binding or block member
// changed in the set layouts or uniform structs has to be changed here too. The object list stops
// at 4, since nothing is bound at the storage binding.
std::map<uint32_t, std::string> boundAt(SceneInterface interface) {
    if (interface == SceneInterface::Objects) {
        return {
            {0, "the object's ObjectUniforms"},
            {1, "the sun: DirectionalLightBlock (vec4 lightColor, vec4 lightDirection)"},
            {2, "the second light: SecondLightBlock (vec4 lightColor, vec4 lightPosition, vec4 attenuation)"},
            {3, "the object's texture"},
            {4, "the water's normal map"}};
    }
    return {{0, "ObjectUniforms of the particles (the identity model)"},
            {5, "the " + std::to_string(particleCount) +
                    " particles: ParticleRecord (vec4 position, vec4 velocity, vec4 state)"}};
}

} // namespace

// Joins each table entry with the interface its kind stands for, in table order, so result p is
// pipeline p of a selection. The module enum values are copied into plain size_t indices.
std::vector<ScenePipelineInterface> scenePipelineInterfaces(VkFormat colorFormat) {
    std::vector<ScenePipelineInterface> pipelines;
    for (const ScenePipelineShaders& pipeline : scenePipelineShaders) {
        pipelines.push_back({pipeline.name,
                             std::vector<size_t>(pipeline.modules.begin(), pipeline.modules.end()),
                             sceneInterface(pipeline.interface, colorFormat), boundAt(pipeline.interface)});
    }
    return pipelines;
}

// Returns the first problem in pipeline order, or an empty string when every selected pipeline
// passes. Only the SPIR-V slots of selected pipelines are read, so the others may be empty: with
// only the water selected, slots 1, 2, 3 and 5 are needed.
std::string checkScenePipelines(const std::array<std::vector<uint32_t>, 9>& spirv, VkFormat colorFormat,
                                const TarnDeviceAllowance& device, const ScenePipelineSelection& selected) {
    const std::vector<ScenePipelineInterface> pipelines = scenePipelineInterfaces(colorFormat);
    for (size_t p = 0; p < pipelines.size(); ++p) {
        if (!selected[p]) {
            continue;
        }
        const ScenePipelineInterface& pipeline = pipelines[p];
        std::vector<TarnShaderInterface> stages;
        for (size_t index : pipeline.modules) {
            // Stores a pointer into `spirv`, not a copy of the words, so the array has to stay
            // unchanged until the check below returns.
            stages.push_back({sceneShaderFiles[index].path, sceneShaderFiles[index].stage, &spirv[index]});
        }
        const std::string problem = tarnCheckPipelineInterface(stages, pipeline.offered, device);
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

// Tries all nine files without making a Vulkan object and gathers every failure instead of
// stopping at the first. A pipeline fails when one of its files cannot be read or compiled, or
// when its stages do not pass the interface check. The result has no sources and no failures when
// all four pipelines pass.
SceneStandIns findBrokenSceneShaders(VkFormat colorFormat, const TarnDeviceAllowance& device) {
    std::vector<GlslSource> sources;
    std::map<ShaderModuleIndex, std::string> unreadable;
    // Links the compact list of readable files back to the table. If file 1 is unreadable, `read`
    // is {0, 2, 3, ...} and compiled[1] belongs to slot 2.
    std::vector<ShaderModuleIndex> read;
    for (size_t i = 0; i < sceneShaderFiles.size(); ++i) {
        const SceneShaderFile& file = sceneShaderFiles[i];
        std::string source;
        std::string reason;
        if (readShaderBuildInput(file.path, source, reason)) {
            sources.push_back({std::move(source), file.path, file.stage});
            read.push_back(static_cast<ShaderModuleIndex>(i));
        } else {
            unreadable[static_cast<ShaderModuleIndex>(i)] =
                std::string("Unable to load file[") + file.path + "]: " + reason;
        }
    }
    const std::vector<CompiledGlsl> compiled = compileGlslTogether(sources);
    std::array<std::vector<uint32_t>, 9> spirv;
    // Read errors and compile errors end up in one map, so the loop over the pipelines needs a
    // single lookup per file.
    std::map<ShaderModuleIndex, std::string> failed = unreadable;
    for (size_t i = 0; i < compiled.size(); ++i) {
        if (compiled[i].error.empty()) {
            spirv[read[i]] = compiled[i].words;
        } else {
            failed[read[i]] = compiled[i].report;
        }
    }
    SceneStandIns standIns;
    for (size_t p = 0; p < std::size(scenePipelineShaders); ++p) {
        const ScenePipelineShaders& pipeline = scenePipelineShaders[p];
        std::string reason;
        for (ShaderModuleIndex index : pipeline.modules) {
            // Keeps the first failure in the pipeline's own file order; later broken files of the
            // same pipeline are not reported separately.
            if (reason.empty() && failed.count(index) != 0) {
                reason = failed.at(index);
            }
        }
        // The interface check runs only when all files of this pipeline compiled, since a failed
        // file has left its SPIR-V slot empty.
        if (reason.empty()) {
            ScenePipelineSelection selected{};
            selected[p] = true;
            reason = checkScenePipelines(spirv, colorFormat, device, selected);
        }
        if (!reason.empty()) {
            SceneStandIns::Failure failure{{}, reason};
            for (ShaderModuleIndex index : pipeline.modules) {
                failure.files.emplace_back(sceneShaderFiles[index].path);
                standIns.sources[sceneShaderFiles[index].path] =
                    standInShaderSource(sceneShaderFiles[index].path);
            }
            standIns.failures.push_back(std::move(failure));
        }
    }
    return standIns;
}

// Selects a pipeline as soon as the scope covers one of its files. A scope that covers only
// water.tesc gives {false, true, false, false}, and one that covers none of the nine files selects
// nothing.
ScenePipelineSelection scenePipelinesBuiltFrom(const TarnReloadScope& scope) {
    ScenePipelineSelection selected{};
    for (size_t p = 0; p < std::size(scenePipelineShaders); ++p) {
        for (ShaderModuleIndex index : scenePipelineShaders[p].modules) {
            selected[p] = selected[p] || scope.covers(sceneShaderFiles[index].path);
        }
    }
    return selected;
}

std::string describeScenePipelines() {
    std::string text;
    for (const ScenePipelineShaders& pipeline : scenePipelineShaders) {
        text += std::string("         ") + pipeline.name + ":";
        for (ShaderModuleIndex index : pipeline.modules) {
            text += std::string(" ") + sceneShaderFiles[index].path;
        }
        text += "\n";
    }
    // Drops the line break after the last pipeline. The string cannot be empty here, because the
    // table has entries.
    text.pop_back();
    return text;
}

namespace {

// The selected pipelines of the four from the modules and layouts already in `p`. A failure throws
// std::runtime_error and leaves what was built in `p`.
void buildScenePipelines(VkDevice device, VkRenderPass renderPass, VkPipelineCache cache, ScenePipelines& p,
                         const ScenePipelineSelection& selected) {
    // The modules of the selected pipelines have to be in their slots by now; the other slots are
    // not read and may be null.
    const auto& m = p.shaderModules;
    if (selected[0]) {
        GraphicsPipelineDescription textured =
            sceneDescription(renderPass, cache, p.objectPipelineLayout, true);
        textured.stages = {shaderStage(VK_SHADER_STAGE_VERTEX_BIT, m[TextureVert]),
                           shaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, m[TextureFrag])};
        p.texturedPipeline = createScenePipeline(device, textured);
    }
    if (selected[1]) {
        GraphicsPipelineDescription water = sceneDescription(renderPass, cache, p.objectPipelineLayout, true);
        water.stages = {shaderStage(VK_SHADER_STAGE_VERTEX_BIT, m[WaterTextureVert]),
                        shaderStage(VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, m[WaterTesc]),
                        shaderStage(VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, m[WaterTese]),
                        shaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, m[WaterTextureFrag])};
        // Tessellation stages require patches as input. With three control points a patch, every
        // three vertices of the mesh make one patch.
        water.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
        water.patchControlPoints = 3;
        // Back-face culling is still on from sceneDescription, so this setting decides which side
        // of the tessellated surface is dropped.
        water.frontFace = VK_FRONT_FACE_CLOCKWISE;
        p.waterPipeline = createScenePipeline(device, water);
    }
    if (selected[2]) {
        GraphicsPipelineDescription particles =
            sceneDescription(renderPass, cache, p.particlePipelineLayout, false);
        particles.stages = {shaderStage(VK_SHADER_STAGE_VERTEX_BIT, m[TextureParticleVert]),
                            shaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, m[TextureParticleFrag])};
        particles.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        // Like the line mode of the textured variants, this polygon mode needs the device feature
        // fillModeNonSolid.
        particles.polygonMode = VK_POLYGON_MODE_POINT;
        particles.cullMode = VK_CULL_MODE_NONE;
        p.particlePipeline = createScenePipeline(device, particles);
    }
    if (selected[3]) {
        // Shares the layout of the particle draw, so the same descriptor set can be bound to both.
        p.particleComputePipeline =
            createComputePipeline(device, cache, m[ParticleComp], p.particlePipelineLayout);
    }
}

// The per-object draw finds each pipeline's layout here; written on the thread that draws only.
void registerSceneLayouts(const ScenePipelines& p) {
    // Assignment through [] adds a new pipeline or overwrites its entry, so this can run again
    // after every swap, also for pipelines that did not change. It removes nothing: callers erase
    // the handles that go away.
    pipelineLayoutRegistry[p.texturedPipeline] = p.objectPipelineLayout;
    pipelineLayoutRegistry[p.waterPipeline] = p.objectPipelineLayout;
    pipelineLayoutRegistry[p.particlePipeline] = p.particlePipelineLayout;
}

// Returns the addresses of the four handles in the order of scenePipelineShaders, so the swap
// functions can walk several ScenePipelines side by side by index. The pointers stay good when the
// struct is assigned to, but not beyond its lifetime.
std::array<VkPipeline*, 4> scenePipelineHandles(ScenePipelines& p) {
    return {&p.texturedPipeline, &p.waterPipeline, &p.particlePipeline, &p.particleComputePipeline};
}

} // namespace

// Expects p.shaderSpirv and p.shaderModules as createSceneShaderModules filled them. The check
// comes before any Vulkan object is made, then the set layouts, the pipeline layouts built from
// them and last the pipelines, each step using the handles of the one before.
void createScenePipelines(VkDevice device, VkRenderPass renderPass, VkFormat colorFormat, ScenePipelines& p) {
    const std::string problem = checkSceneShaders(p.shaderSpirv, colorFormat, tarnDeviceAllowance());
    if (!problem.empty()) {
        FATAL_ERROR(problem);
    }
    // Every particle moves whatever local size the compute shader declares.
    p.particleWorkgroupCount = particleWorkgroupCount(tarnComputeLocalSize(p.shaderSpirv[ParticleComp])[0]);
    // The words are not needed again once the check and the local size have used them; clearing
    // them any earlier would leave the line above nothing to read.
    p.shaderSpirv = {};
    p.objectDescriptorSetLayout = createDescriptorSetLayout(device, objectSetLayoutBindings());
    p.particleDescriptorSetLayout = createDescriptorSetLayout(device, particleSetLayoutBindings());
    p.objectPipelineLayout = createPipelineLayout(device, p.objectDescriptorSetLayout);
    p.particlePipelineLayout = createPipelineLayout(device, p.particleDescriptorSetLayout);
    buildScenePipelines(device, renderPass, tarnPipelineCache(), p, {true, true, true, true});
    registerSceneLayouts(p);
}

namespace {

// The SPIR-V of `file` with `source`: kept from an earlier compile, else compiled now (with the others that
// need it, side by side). "" or the first failure, naming the file and the line.
std::string spirvForFiles(const std::vector<ShaderModuleIndex>& files,
                          const std::vector<std::string>& sources,
                          std::array<std::vector<uint32_t>, 9>& spirv) {
    // Holds only the files without kept SPIR-V, with `compiledFiles` as the way back to their
    // slots. If the second of four water files is the only one changed, one file is compiled and
    // compiled[0] goes to that file's slot.
    std::vector<GlslSource> toCompile;
    std::vector<ShaderModuleIndex> compiledFiles;
    for (size_t i = 0; i < files.size(); ++i) {
        const SceneShaderFile& file = sceneShaderFiles[files[i]];
        // A hit writes the words straight into the file's slot. The lookup goes by stage and
        // source text, so `sources` has to run parallel to `files`.
        if (!tarnFindCompiledShader(file.stage, sources[i], spirv[files[i]])) {
            toCompile.push_back({sources[i], file.path, file.stage});
            compiledFiles.push_back(files[i]);
        }
    }
    std::vector<CompiledGlsl> compiled = compileGlslTogether(toCompile);
    for (size_t i = 0; i < compiled.size(); ++i) {
        // Files before the failing one have already been kept, so the next attempt need not
        // compile them again.
        if (!compiled[i].error.empty()) {
            return compiled[i].report;
        }
        printWarnings(compiled[i]);
        spirv[compiledFiles[i]] = std::move(compiled[i].words);
        // Reads the words from the slot, because the line above has moved them out of `compiled`.
        tarnKeepCompiledShader(toCompile[i].stage, toCompile[i].source, spirv[compiledFiles[i]]);
    }
    return "";
}

} // namespace

// Gathers what a rebuild needs from the live scene and the framework: handles, cache, device
// allowance, selection and the texts of the selected pipelines' files. prepareScenePipelines can
// then work from the copy without reading the current ScenePipelines. The Vulkan handles are only
// copied, so their objects have to outlive the rebuild.
SceneBuildSnapshot sceneBuildSnapshot(VkDevice device, VkRenderPass renderPass, VkFormat colorFormat,
                                      const ScenePipelines& current, const TarnReloadScope& scope,
                                      const std::map<std::string, std::string>& sources,
                                      const std::map<std::string, std::string>& unreadable) {
    SceneBuildSnapshot snapshot;
    snapshot.device = device;
    snapshot.renderPass = renderPass;
    snapshot.colorFormat = colorFormat;
    snapshot.pipelineCache = tarnPipelineCache();
    snapshot.allowance = tarnDeviceAllowance();
    snapshot.selected = scenePipelinesBuiltFrom(scope);
    snapshot.objectDescriptorSetLayout = current.objectDescriptorSetLayout;
    snapshot.particleDescriptorSetLayout = current.particleDescriptorSetLayout;
    snapshot.objectPipelineLayout = current.objectPipelineLayout;
    snapshot.particlePipelineLayout = current.particlePipelineLayout;
    // Kept so that a reload which leaves the simulation alone carries the present count through
    // the commit.
    snapshot.particleWorkgroupCount = current.particleWorkgroupCount;
    for (size_t p = 0; p < std::size(scenePipelineShaders); ++p) {
        if (!snapshot.selected[p]) {
            continue;
        }
        for (ShaderModuleIndex index : scenePipelineShaders[p].modules) {
            const std::string path = sceneShaderFiles[index].path;
            if (const auto read = sources.find(path); read != sources.end()) {
                snapshot.sources[path] = read->second;
            } else {
                // Every file of a selected pipeline ends up in one of the two maps, with a general
                // reason where the caller gave none.
                const auto reason = unreadable.find(path);
                snapshot.unreadable[path] = reason != unreadable.end() ? reason->second : "it cannot be read";
            }
        }
    }
    return snapshot;
}

// Builds the selected pipelines into `pending` without touching those in use. An unreadable file,
// a compile error or a failed check comes back as text and leaves `pending` empty; a Vulkan
// failure is thrown after what was built has been released. An empty string means `pending` is
// ready for commitScenePipelines.
std::string prepareScenePipelines(const SceneBuildSnapshot& snapshot, ScenePipelines& pending) {
    // Overwrites the handles without destroying anything, so an earlier result has to be committed
    // or discarded first.
    pending = {};
    const ScenePipelineSelection& selected = snapshot.selected;
    const VkDevice device = snapshot.device;
    std::vector<ShaderModuleIndex> files;
    for (size_t p = 0; p < std::size(scenePipelineShaders); ++p) {
        if (selected[p]) {
            files.insert(files.end(), scenePipelineShaders[p].modules.begin(),
                         scenePipelineShaders[p].modules.end());
        }
    }
    std::vector<std::string> sources;
    for (ShaderModuleIndex index : files) {
        const std::string path = sceneShaderFiles[index].path;
        const auto read = snapshot.sources.find(path);
        // A file being saved may be missing or half written for a moment: that fails the reload, nothing
        // more.
        if (read == snapshot.sources.end()) {
            const auto reason = snapshot.unreadable.find(path);
            return "Unable to load file[" + path +
                   "]: " + (reason != snapshot.unreadable.end() ? reason->second : "it was not read");
        }
        sources.push_back(read->second);
    }
    std::array<std::vector<uint32_t>, 9> spirv;
    const std::string failure = spirvForFiles(files, sources, spirv);
    if (!failure.empty()) {
        return failure;
    }
    const std::string problem =
        checkScenePipelines(spirv, snapshot.colorFormat, snapshot.allowance, selected);
    if (!problem.empty()) {
        return problem;
    }
    // The layouts are borrowed from the scene. discardScenePipelines leaves them alone for that
    // reason, and the new pipelines accept the descriptor sets already in use.
    pending.objectDescriptorSetLayout = snapshot.objectDescriptorSetLayout;
    pending.particleDescriptorSetLayout = snapshot.particleDescriptorSetLayout;
    pending.objectPipelineLayout = snapshot.objectPipelineLayout;
    pending.particlePipelineLayout = snapshot.particlePipelineLayout;
    pending.particleWorkgroupCount =
        selected[3] ? particleWorkgroupCount(tarnComputeLocalSize(spirv[ParticleComp])[0])
                    : snapshot.particleWorkgroupCount;
    // Modules are needed only while the pipelines are made.
    try {
        for (ShaderModuleIndex index : files) {
            // Makes one module per file even if `files` should name it twice; a second one would
            // overwrite the first handle and lose it.
            if (pending.shaderModules[index] == VK_NULL_HANDLE) {
                pending.shaderModules[index] =
                    createShaderModuleFromSpirv(device, spirv[index], sceneShaderFiles[index].path);
            }
        }
        buildScenePipelines(device, snapshot.renderPass, snapshot.pipelineCache, pending, selected);
    } catch (...) {
        // Releases the modules and pipelines finished before the failure, then the error goes on
        // to the caller.
        discardScenePipelines(device, pending);
        throw;
    }
    for (VkShaderModule& module : pending.shaderModules) {
        vkDestroyShaderModule(device, module, nullptr);
        // Cleared so that a later discardScenePipelines does not destroy the module a second time.
        module = VK_NULL_HANDLE;
    }
    return "";
}

void standInScenePipelines(VkDevice device, VkRenderPass renderPass, ScenePipelines& p,
                           const ScenePipelineSelection& selected) {
    ScenePipelines built;
    built.objectPipelineLayout = p.objectPipelineLayout;
    built.particlePipelineLayout = p.particlePipelineLayout;
    for (size_t pipeline = 0; pipeline < std::size(scenePipelineShaders); ++pipeline) {
        if (!selected[pipeline]) {
            continue;
        }
        for (ShaderModuleIndex index : scenePipelineShaders[pipeline].modules) {
            const SceneShaderFile& file = sceneShaderFiles[index];
            built.shaderModules[index] = createShaderModuleFromSpirv(
                device, compileGlslToSpirv(standInShaderSource(file.path), file.path, file.stage), file.path);
        }
    }
    buildScenePipelines(device, renderPass, tarnPipelineCache(), built, selected);
    const std::array<VkPipeline*, 4> inUse = scenePipelineHandles(p);
    const std::array<VkPipeline*, 4> standIns = scenePipelineHandles(built);
    for (size_t i = 0; i < inUse.size(); ++i) {
        if (selected[i]) {
            // The old pipeline is destroyed at once, not retired, so no submitted work may still
            // be using it. Its registry entry goes first, while the handle is still valid.
            pipelineLayoutRegistry.erase(*inUse[i]);
            vkDestroyPipeline(device, *inUse[i], nullptr);
            *inUse[i] = *standIns[i];
        }
    }
    for (size_t index = 0; index < p.shaderModules.size(); ++index) {
        // Only the files of selected pipelines have a new module. It takes the old one's place in
        // `p`, where destroyScenePipelinesAndModules releases it at shutdown.
        if (built.shaderModules[index] != VK_NULL_HANDLE) {
            vkDestroyShaderModule(device, p.shaderModules[index], nullptr);
            p.shaderModules[index] = built.shaderModules[index];
        }
    }
    if (selected[3]) {
        // With 256 invocations a group this is (100000 + 255) / 256 = 391 groups; 391 x 256 =
        // 100096 covers every particle, while 390 groups would reach only 99840.
        p.particleWorkgroupCount = particleWorkgroupCount(256); // the still simulation's local size
    }
    registerSceneLayouts(p);
}

size_t commitScenePipelines(ScenePipelines& current, ScenePipelines& pending, ScenePipelines& previous) {
    // The frame that used the old builds has finished; they are kept until the new ones are settled.
    size_t replaced = 0;
    const std::array<VkPipeline*, 4> inUse = scenePipelineHandles(current);
    const std::array<VkPipeline*, 4> built = scenePipelineHandles(pending);
    const std::array<VkPipeline*, 4> kept = scenePipelineHandles(previous);
    // Forgets whatever `previous` held, so the last commit has to be settled or reverted before
    // the next one. The pointers taken above stay good, since the struct is assigned in place.
    previous = {};
    for (size_t i = 0; i < inUse.size(); ++i) {
        // A null slot was not part of this reload: the pipeline in use stays, and its slot in
        // `previous` stays null, which tells settle and revert to leave it alone.
        if (*built[i] != VK_NULL_HANDLE) {
            *kept[i] = *inUse[i];
            *inUse[i] = *built[i];
            ++replaced;
        }
    }
    previous.particleWorkgroupCount = current.particleWorkgroupCount;
    // Valid even if the simulation was not rebuilt, because prepareScenePipelines then passes the
    // old count through.
    current.particleWorkgroupCount = pending.particleWorkgroupCount;
    // The replaced pipelines keep their registry entries for now, so a revert finds them still
    // known.
    registerSceneLayouts(current);
    // The handles now belong to `current`; clearing them here keeps a later discard from
    // destroying pipelines in use.
    pending = {};
    return replaced;
}

// Accepts the new builds: the pipelines they replaced lose their registry entries and are handed
// to the framework for retirement. Null slots are skipped, so a call with nothing pending does
// nothing.
void settleScenePipelines(ScenePipelines& previous) {
    for (VkPipeline* pipeline : scenePipelineHandles(previous)) {
        if (*pipeline != VK_NULL_HANDLE) {
            pipelineLayoutRegistry.erase(*pipeline);
            tarnRetirePipeline(*pipeline);
        }
    }
    previous = {};
}

// Undoes a commit: each replaced slot gets its old pipeline back and the new one is retired. It is
// only meaningful between commitScenePipelines and settleScenePipelines, since the workgroup count
// is taken from `previous` without a test and only the commit puts it there.
void revertScenePipelines(ScenePipelines& current, ScenePipelines& previous) {
    const std::array<VkPipeline*, 4> inUse = scenePipelineHandles(current);
    const std::array<VkPipeline*, 4> kept = scenePipelineHandles(previous);
    for (size_t i = 0; i < inUse.size(); ++i) {
        if (*kept[i] != VK_NULL_HANDLE) {
            pipelineLayoutRegistry.erase(*inUse[i]);
            tarnRetirePipeline(*inUse[i]);
            *inUse[i] = *kept[i];
        }
    }
    current.particleWorkgroupCount = previous.particleWorkgroupCount;
    registerSceneLayouts(current);
    // The old handles are owned by `current` again, so a settle after this finds nothing to
    // retire.
    previous = {};
}

// Finds the slot that holds `inUse` and returns the pending pipeline of the same slot. The result
// is null when that slot was not rebuilt or when the handle is not one of the scene's four.
VkPipeline sceneCandidateFor(ScenePipelines& current, ScenePipelines& pending, VkPipeline inUse) {
    const std::array<VkPipeline*, 4> candidates = scenePipelineHandles(pending);
    const std::array<VkPipeline*, 4> used = scenePipelineHandles(current);
    for (size_t i = 0; i < used.size(); ++i) {
        // The second test keeps a null argument from matching a slot that is empty.
        if (*used[i] == inUse && inUse != VK_NULL_HANDLE) {
            return *candidates[i];
        }
    }
    return VK_NULL_HANDLE;
}

// One inner list per pipeline, in table order, so list p belongs to pipeline p of a selection.
std::vector<std::vector<std::string>> scenePipelineFiles() {
    std::vector<std::vector<std::string>> files;
    for (const ScenePipelineShaders& pipeline : scenePipelineShaders) {
        files.emplace_back();
        for (ShaderModuleIndex index : pipeline.modules) {
            files.back().push_back(sceneShaderFiles[index].path);
        }
    }
    return files;
}

// Releases a rebuild that will not be committed, whether complete or broken off half way: Vulkan
// ignores the null handles. The layouts in `pending` belong to the live scene and are only
// forgotten, not destroyed.
void discardScenePipelines(VkDevice device, ScenePipelines& pending) {
    for (VkPipeline* pipeline : scenePipelineHandles(pending)) {
        vkDestroyPipeline(device, *pipeline, nullptr);
    }
    for (VkShaderModule module : pending.shaderModules) {
        vkDestroyShaderModule(device, module, nullptr);
    }
    pending = {};
}

void destroyScenePipelinesAndModules(VkDevice device, ScenePipelines& p) {
    vkDestroyDescriptorSetLayout(device, p.objectDescriptorSetLayout, nullptr);
    for (VkPipeline pipeline :
         {p.waterPipeline, p.texturedPipeline, p.particleComputePipeline, p.particlePipeline}) {
        vkDestroyPipeline(device, pipeline, nullptr);
    }
    for (ShaderModuleIndex index : moduleReleaseOrder) {
        vkDestroyShaderModule(device, p.shaderModules[index], nullptr);
    }
}

// Takes the scene's own ScenePipelines: a prepared `pending` holds copies of the same two handles,
// and they may be destroyed only once.
void destroyScenePipelineLayouts(VkDevice device, ScenePipelines& p) {
    vkDestroyPipelineLayout(device, p.objectPipelineLayout, nullptr);
    vkDestroyPipelineLayout(device, p.particlePipelineLayout, nullptr);
}

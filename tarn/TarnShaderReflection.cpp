// The interface of compiled shaders, read from their SPIR-V, checked against the pipeline they go into.
// The SPIR-V is what the driver gets, so its decorations are the truth about sets, bindings and locations.
#include <set>
#include <string>

#include <spirv_cross/spirv_cross_c.h>

#include "Tarn.h"

namespace {

struct ReflectedBinding {
    uint32_t set = 0;
    uint32_t binding = 0;
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
};

struct ReflectedStage {
    std::vector<ReflectedBinding> bindings;
    std::set<uint32_t> inputs;  // locations
    std::set<uint32_t> outputs; // locations
    std::string error;          // set when the module could not be read
};

const char* typeName(VkDescriptorType type) {
    switch (type) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
        return "uniform buffer";
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
        return "storage buffer";
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
        return "combined image sampler";
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        return "sampled image";
    case VK_DESCRIPTOR_TYPE_SAMPLER:
        return "sampler";
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
        return "storage image";
    default:
        return "descriptor";
    }
}

ReflectedStage reflect(const std::vector<uint32_t>& words) {
    ReflectedStage stage;
    spvc_context context = nullptr;
    if (spvc_context_create(&context) != SPVC_SUCCESS) {
        stage.error = "cannot create a reflection context";
        return stage;
    }
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    spvc_resources resources = nullptr;
    if (spvc_context_parse_spirv(context, words.data(), words.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                     &compiler) != SPVC_SUCCESS ||
        spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) {
        stage.error = spvc_context_get_last_error_string(context);
        spvc_context_destroy(context);
        return stage;
    }
    const struct {
        spvc_resource_type resource;
        VkDescriptorType type;
    } descriptorKinds[] = {
        {SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
        {SPVC_RESOURCE_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
        {SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, VK_DESCRIPTOR_TYPE_SAMPLER},
        {SPVC_RESOURCE_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
    };
    for (const auto& kind : descriptorKinds) {
        const spvc_reflected_resource* list = nullptr;
        size_t count = 0;
        spvc_resources_get_resource_list_for_type(resources, kind.resource, &list, &count);
        for (size_t i = 0; i < count; ++i) {
            stage.bindings.push_back(
                {spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationDescriptorSet),
                 spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding), kind.type});
        }
    }
    for (const auto& [resource, locations] : {std::pair{SPVC_RESOURCE_TYPE_STAGE_INPUT, &stage.inputs},
                                              std::pair{SPVC_RESOURCE_TYPE_STAGE_OUTPUT, &stage.outputs}}) {
        const spvc_reflected_resource* list = nullptr;
        size_t count = 0;
        spvc_resources_get_resource_list_for_type(resources, resource, &list, &count);
        for (size_t i = 0; i < count; ++i) {
            locations->insert(spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationLocation));
        }
    }
    spvc_context_destroy(context);
    return stage;
}

std::string checkBindings(const TarnShaderInterface& shader, const ReflectedStage& reflected,
                          const std::vector<VkDescriptorSetLayoutBinding>& layout) {
    for (const ReflectedBinding& used : reflected.bindings) {
        const std::string where = "Shader [" + std::string(shader.name) + "] uses set " +
                                  std::to_string(used.set) + ", binding " + std::to_string(used.binding) +
                                  " (" + typeName(used.type) + ")";
        const VkDescriptorSetLayoutBinding* match = nullptr;
        for (const VkDescriptorSetLayoutBinding& binding : layout) {
            if (used.set == 0 && binding.binding == used.binding) {
                match = &binding;
            }
        }
        if (match == nullptr) {
            return where + ", which its pipeline layout does not have";
        }
        if (match->descriptorType != used.type) {
            return where + ", which its pipeline layout declares as a " + typeName(match->descriptorType);
        }
        if ((match->stageFlags & shader.stage) == 0) {
            return where + ", which its pipeline layout does not make visible to this stage";
        }
    }
    return "";
}

} // namespace

std::string tarnCheckPipelineInterface(const std::vector<TarnShaderInterface>& stages,
                                       const std::vector<VkDescriptorSetLayoutBinding>& bindings,
                                       const std::vector<VkVertexInputAttributeDescription>& attributes) {
    const ReflectedStage* previous = nullptr;
    const TarnShaderInterface* previousShader = nullptr;
    std::vector<ReflectedStage> reflected;
    reflected.reserve(stages.size());
    for (const TarnShaderInterface& shader : stages) {
        reflected.push_back(reflect(*shader.spirv));
        const ReflectedStage& stage = reflected.back();
        if (!stage.error.empty()) {
            return "Shader [" + std::string(shader.name) + "] cannot be reflected: " + stage.error;
        }
        const std::string bindingProblem = checkBindings(shader, stage, bindings);
        if (!bindingProblem.empty()) {
            return bindingProblem;
        }
        for (uint32_t location : stage.inputs) {
            if (shader.stage == VK_SHADER_STAGE_VERTEX_BIT) {
                bool fed = false;
                for (const VkVertexInputAttributeDescription& attribute : attributes) {
                    fed = fed || attribute.location == location;
                }
                if (!fed) {
                    return "Shader [" + std::string(shader.name) + "] reads vertex input location " +
                           std::to_string(location) +
                           ", which its pipeline's vertex input state does not feed";
                }
            } else if (previous != nullptr && previous->outputs.count(location) == 0) {
                return "Shader [" + std::string(shader.name) + "] reads input location " +
                       std::to_string(location) + ", which the previous stage [" + previousShader->name +
                       "] does not write";
            }
        }
        previous = &stage;
        previousShader = &shader;
    }
    return "";
}

// The interface of compiled shaders, read from their SPIR-V, checked against the pipeline they go into and
// the device that runs it. The SPIR-V is what the driver gets, so its decorations are the truth about sets,
// bindings, locations and capabilities. Whatever the validation layer would report about a shader when its
// pipeline is made, or when it first draws, is refused here before any pipeline object exists.
#include <algorithm>
#include <functional>
#include <set>
#include <map>
#include <memory>
#include <string>

#include <spirv_cross/spirv_cross_c.h>

#include "ShaderText.h"
#include "Tarn.h"

namespace {

// The numeric kind of one 32-bit component of a stage interface or vertex attribute.
enum class Numeric { Float, SignedInt, UnsignedInt, Float64, Int64, Other };

// Gives the word that the checks' messages and tarnReflectShader use for a kind. One word serves
// signed and unsigned 64-bit integers, since numericOf folds both into Int64.
const char* numericName(Numeric numeric) {
    switch (numeric) {
    case Numeric::Float:
        return "float";
    case Numeric::SignedInt:
        return "int";
    case Numeric::UnsignedInt:
        return "uint";
    case Numeric::Float64:
        return "double";
    case Numeric::Int64:
        return "64-bit integer";
    default:
        return "other";
    }
}

// One 32-bit component slot of a stage interface: location * 4 + component.
using SlotMap = std::map<uint32_t, std::pair<Numeric, std::string>>; // slot -> kind, variable name

// One resource the shader reaches: reflectDescriptors fills it from the SPIR-V and
// checkDescriptors holds it against the pipeline layout. An alternativeType left at
// VK_DESCRIPTOR_TYPE_MAX_ENUM means that no second layout type will do, because no real binding
// has that value.
struct ReflectedDescriptor {
    uint32_t set = 0;
    uint32_t binding = 0;
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;            // the layout type it needs
    VkDescriptorType alternativeType = VK_DESCRIPTOR_TYPE_MAX_ENUM; // another layout type that serves it
    uint32_t count = 1;       // array elements; 0 for a runtime-sized array
    std::string imageProblem; // why the declared image cannot read what the program binds there
    // A uniform or storage block: its name and its declared size (a runtime-sized array counting nothing).
    std::string blockName;
    // Stays 0 for anything that is not a block, and for a block whose size cannot be asked, so
    // that the size comparison in checkDescriptors then has nothing to object to.
    uint64_t blockBytes = 0;
    std::string name; // the variable's, for the line that declares it
};

// What one call of reflect() takes out of a module. It holds only copies, so it outlives the
// SPIRV-Cross context it was read from. When `error` is set the other members still have their
// defaults and say nothing about the shader.
struct ReflectedStage {
    std::vector<ReflectedDescriptor> descriptors;             // those the shader uses
    std::vector<std::pair<size_t, size_t>> pushConstantBytes; // used byte ranges [first, end)
    SlotMap inputs;
    SlotMap outputs;
    std::vector<SpvCapability> capabilities;
    std::array<uint32_t, 3> localSize{1, 1, 1};
    // True when at least one axis of the local size comes from a specialization constant;
    // checkCompute then refuses the shader before it looks at localSize.
    bool localSizeFromConstant = false;
    // Filled for compute shaders only; other stages keep 0.
    uint64_t workgroupBytes = 0;
    uint64_t privateBytes = 0;   // of the variables each invocation holds (Function and Private storage)
    uint32_t outputVertices = 0; // tessellation control
    bool writesPointSize = false;
    std::string error; // set when the module could not be read
};

// Names a descriptor type for the messages and, through tarnDescriptorTypeName, for callers
// outside this namespace. A type without a case gets the plain word "descriptor", so a message can
// still be built for it.
const char* typeName(VkDescriptorType type) {
    switch (type) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
        return "uniform buffer";
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
        return "dynamic uniform buffer";
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
        return "storage buffer";
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
        return "dynamic storage buffer";
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
        return "combined image sampler";
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        return "sampled image";
    case VK_DESCRIPTOR_TYPE_SAMPLER:
        return "sampler";
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
        return "storage image";
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
        return "uniform texel buffer";
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
        return "storage texel buffer";
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
        return "input attachment";
    case VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR:
        return "acceleration structure";
    default:
        return "descriptor";
    }
}

// What a capability needs of the device; null when Vulkan 1.1 guarantees it.
struct CapabilityRule {
    SpvCapability capability;
    const char* name;
    // A pointer to member, so that a row can name a field of VkPhysicalDeviceFeatures without
    // having a device at hand; capabilityProblem applies it to the enabled features it is given.
    VkBool32 VkPhysicalDeviceFeatures::*feature;
};

// Capabilities every Vulkan 1.1 device has, and those tied to a core feature. Anything else (8- and 16-bit
// storage, subgroup operations beyond the basics, ray tracing, ...) needs an extension or feature this
// framework never enables, and is refused by name or number.
const CapabilityRule capabilityRules[] = {
    {SpvCapabilityMatrix, "Matrix", nullptr},
    {SpvCapabilityShader, "Shader", nullptr},
    {SpvCapabilityInputAttachment, "InputAttachment", nullptr},
    {SpvCapabilitySampled1D, "Sampled1D", nullptr},
    {SpvCapabilityImage1D, "Image1D", nullptr},
    {SpvCapabilitySampledBuffer, "SampledBuffer", nullptr},
    {SpvCapabilityImageBuffer, "ImageBuffer", nullptr},
    {SpvCapabilityImageQuery, "ImageQuery", nullptr},
    {SpvCapabilityDerivativeControl, "DerivativeControl", nullptr},
    {SpvCapabilityStorageImageExtendedFormats, "StorageImageExtendedFormats", nullptr},
    {SpvCapabilityDeviceGroup, "DeviceGroup", nullptr},
    {SpvCapabilityMultiView, "MultiView", nullptr},
    {SpvCapabilityGroupNonUniform, "GroupNonUniform", nullptr},
    {SpvCapabilityGeometry, "Geometry", &VkPhysicalDeviceFeatures::geometryShader},
    {SpvCapabilityTessellation, "Tessellation", &VkPhysicalDeviceFeatures::tessellationShader},
    {SpvCapabilityFloat64, "Float64", &VkPhysicalDeviceFeatures::shaderFloat64},
    {SpvCapabilityInt64, "Int64", &VkPhysicalDeviceFeatures::shaderInt64},
    {SpvCapabilityInt16, "Int16", &VkPhysicalDeviceFeatures::shaderInt16},
    {SpvCapabilityClipDistance, "ClipDistance", &VkPhysicalDeviceFeatures::shaderClipDistance},
    {SpvCapabilityCullDistance, "CullDistance", &VkPhysicalDeviceFeatures::shaderCullDistance},
    {SpvCapabilitySampleRateShading, "SampleRateShading", &VkPhysicalDeviceFeatures::sampleRateShading},
    {SpvCapabilityInterpolationFunction, "InterpolationFunction",
     &VkPhysicalDeviceFeatures::sampleRateShading},
    {SpvCapabilityImageCubeArray, "ImageCubeArray", &VkPhysicalDeviceFeatures::imageCubeArray},
    {SpvCapabilitySampledCubeArray, "SampledCubeArray", &VkPhysicalDeviceFeatures::imageCubeArray},
    {SpvCapabilityImageGatherExtended, "ImageGatherExtended",
     &VkPhysicalDeviceFeatures::shaderImageGatherExtended},
    {SpvCapabilityStorageImageMultisample, "StorageImageMultisample",
     &VkPhysicalDeviceFeatures::shaderStorageImageMultisample},
    {SpvCapabilityStorageImageReadWithoutFormat, "StorageImageReadWithoutFormat",
     &VkPhysicalDeviceFeatures::shaderStorageImageReadWithoutFormat},
    {SpvCapabilityStorageImageWriteWithoutFormat, "StorageImageWriteWithoutFormat",
     &VkPhysicalDeviceFeatures::shaderStorageImageWriteWithoutFormat},
    {SpvCapabilityImageMSArray, "ImageMSArray", &VkPhysicalDeviceFeatures::shaderStorageImageMultisample},
    {SpvCapabilityMinLod, "MinLod", &VkPhysicalDeviceFeatures::shaderResourceMinLod},
    {SpvCapabilitySparseResidency, "SparseResidency", &VkPhysicalDeviceFeatures::shaderResourceResidency},
    {SpvCapabilityMultiViewport, "MultiViewport", &VkPhysicalDeviceFeatures::multiViewport},
    {SpvCapabilityTessellationPointSize, "TessellationPointSize",
     &VkPhysicalDeviceFeatures::shaderTessellationAndGeometryPointSize},
    {SpvCapabilityGeometryPointSize, "GeometryPointSize",
     &VkPhysicalDeviceFeatures::shaderTessellationAndGeometryPointSize},
    {SpvCapabilityUniformBufferArrayDynamicIndexing, "UniformBufferArrayDynamicIndexing",
     &VkPhysicalDeviceFeatures::shaderUniformBufferArrayDynamicIndexing},
    {SpvCapabilitySampledImageArrayDynamicIndexing, "SampledImageArrayDynamicIndexing",
     &VkPhysicalDeviceFeatures::shaderSampledImageArrayDynamicIndexing},
    {SpvCapabilityStorageBufferArrayDynamicIndexing, "StorageBufferArrayDynamicIndexing",
     &VkPhysicalDeviceFeatures::shaderStorageBufferArrayDynamicIndexing},
    {SpvCapabilityStorageImageArrayDynamicIndexing, "StorageImageArrayDynamicIndexing",
     &VkPhysicalDeviceFeatures::shaderStorageImageArrayDynamicIndexing},
};

// The device feature a capability needs; "" when it is available, else why not.
std::string capabilityProblem(SpvCapability capability, const VkPhysicalDeviceFeatures& enabled) {
    // The first row for the capability decides, so a capability should have one row. With Geometry
    // and geometryShader at VK_FALSE the answer is "capability Geometry, whose device feature is
    // not enabled"; with VK_TRUE it is the empty string.
    for (const CapabilityRule& rule : capabilityRules) {
        if (rule.capability != capability) {
            continue;
        }
        // The null test has to come first: applying a null member pointer to `enabled` is
        // undefined behaviour.
        if (rule.feature == nullptr || enabled.*(rule.feature) == VK_TRUE) {
            return "";
        }
        return std::string("capability ") + rule.name + ", whose device feature is not enabled";
    }
    // These names only make the message readable. A capability that gets this far is refused
    // whether it is listed here or not; to allow one, it needs a row in capabilityRules.
    const struct {
        SpvCapability capability;
        const char* name;
    } otherNames[] = {{SpvCapabilityFloat16, "Float16"},
                      {SpvCapabilityInt8, "Int8"},
                      {SpvCapabilityStorageBuffer16BitAccess, "StorageBuffer16BitAccess"},
                      {SpvCapabilityStorageBuffer8BitAccess, "StorageBuffer8BitAccess"},
                      {SpvCapabilityRuntimeDescriptorArray, "RuntimeDescriptorArray"},
                      {SpvCapabilityShaderNonUniform, "ShaderNonUniform"},
                      {SpvCapabilityGroupNonUniformVote, "GroupNonUniformVote"},
                      {SpvCapabilityGroupNonUniformArithmetic, "GroupNonUniformArithmetic"},
                      {SpvCapabilityGroupNonUniformBallot, "GroupNonUniformBallot"},
                      {SpvCapabilityGroupNonUniformShuffle, "GroupNonUniformShuffle"},
                      {SpvCapabilityDrawParameters, "DrawParameters"},
                      {SpvCapabilityGeometryStreams, "GeometryStreams"}};
    // The number is the fallback: the loop replaces it when the capability is listed and otherwise
    // leaves it to be printed.
    std::string name = std::to_string(static_cast<int>(capability));
    for (const auto& other : otherNames) {
        name = other.capability == capability ? other.name : name;
    }
    return "capability " + name + ", which needs a device feature or extension that is not enabled";
}

// Owns one SPIRV-Cross context and the compiler made in it.
struct Reflection {
    // Everything SPIRV-Cross hands out here, the compiler as well as the parsed module, the
    // resource lists and the strings, belongs to this context. Pointers taken from it must not be
    // used once the Reflection is gone.
    spvc_context context = nullptr;
    spvc_compiler compiler = nullptr;
    Reflection() = default;
    // A copy would share the context, and the two destructors would then destroy it twice.
    Reflection(const Reflection&) = delete;
    Reflection& operator=(const Reflection&) = delete;
    // Destroying the context frees the compiler with it, which is why the compiler has no release
    // of its own. The test covers a context that could not be created.
    ~Reflection() {
        if (context) {
            spvc_context_destroy(context);
        }
    }
    // Needs `compiler` to be set, so it can be used only after reflect() has got through its chain
    // of set-up calls.
    spvc_type type(spvc_type_id id) const { return spvc_compiler_get_type_handle(compiler, id); }
    // Copies the text out, because the C string is the context's and would go with it.
    std::string lastError() const { return spvc_context_get_last_error_string(context); }
};

using ResourceList = std::pair<const spvc_reflected_resource*, size_t>;

// The returned pointer leads into memory of the SPIRV-Cross context, so the list is good only
// while the Reflection lives. The starting values make it an empty list when the call sets
// nothing.
ResourceList resourcesOfType(spvc_resources resources, spvc_resource_type kind) {
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    spvc_resources_get_resource_list_for_type(resources, kind, &list, &count);
    return {list, count};
}

// Looks at the component type alone: vector size, columns and array dimensions are for the caller.
// Types without a case, such as booleans, structs and 16-bit floats, become Other. Signed and
// unsigned 64-bit integers share one kind, as they do in attributeNumeric, so that the two can be
// compared.
Numeric numericOf(spvc_type type) {
    switch (spvc_type_get_basetype(type)) {
    case SPVC_BASETYPE_FP32:
        return Numeric::Float;
    case SPVC_BASETYPE_INT32:
        return Numeric::SignedInt;
    case SPVC_BASETYPE_UINT32:
        return Numeric::UnsignedInt;
    case SPVC_BASETYPE_FP64:
        return Numeric::Float64;
    case SPVC_BASETYPE_INT64:
    case SPVC_BASETYPE_UINT64:
        return Numeric::Int64;
    default:
        return Numeric::Other;
    }
}

// Number of elements of the type's array dimensions (1 when not an array; 0 for a runtime-sized array),
// leaving out the outermost `skipOuter` dimensions.
uint32_t arrayElements(spvc_type type, unsigned skipOuter) {
    // SPIRV-Cross numbers dimensions from the innermost, so the outer ones are left out by
    // stopping early. For `v[32][3]` the dimensions are 3 and 32: with skipOuter 1 only the 3 is
    // counted, with 0 the result is 96.
    const unsigned dimensions = spvc_type_get_num_array_dimensions(type);
    uint64_t elements = 1;
    for (unsigned i = 0; i + skipOuter < dimensions; ++i) { // innermost first
        if (!spvc_type_array_dimension_is_literal(type, i)) {
            return 1; // sized by a specialization constant: its default, 1 at the least
        }
        // A runtime-sized dimension is a literal 0, which turns the whole product into 0, the
        // value that stands for a runtime-sized array.
        elements *= spvc_type_get_array_dimension(type, i);
    }
    // The product is kept in 64 bits and clamped here, so that 65536 * 65536 gives 4294967295 and
    // does not wrap round to 0.
    return static_cast<uint32_t>(std::min<uint64_t>(elements, UINT32_MAX));
}

// Adds the component slots one interface variable (or block member) fills, from `location` on; returns the
// number of locations it takes.
uint32_t addSlots(const Reflection& r, spvc_type_id typeId, uint32_t location, uint32_t component,
                  unsigned skipOuter, const std::string& name, SlotMap& slots) {
    // Works on one variable at a time and calls itself for the members of a struct. Kind and name
    // are stored for each slot, so the checks can compare two stages slot by slot and still name
    // the variable in a message.
    const spvc_type type = r.type(typeId);
    const uint32_t elements = arrayElements(type, skipOuter);
    // The type without its array dimensions; the vector size, the columns and the members are read
    // from this one.
    const spvc_type element = r.type(spvc_type_get_base_type_id(type));
    uint32_t perElement = 0;
    if (spvc_type_get_basetype(element) == SPVC_BASETYPE_STRUCT) {
        // Block members take consecutive locations; later array elements repeat them further on.
        for (uint32_t e = 0; e < elements && e < 1024; ++e) {
            // Counts the locations the earlier members of this element have taken. In the first
            // round perElement is still 0, which does no harm because it is multiplied by e = 0;
            // from the second round on it holds the size the first one found.
            uint32_t offset = 0;
            for (unsigned m = 0; m < spvc_type_get_num_member_types(element); ++m) {
                // A member starts at component 0 of its own location and skips no dimension: the
                // per-vertex dimension belongs to the block as a whole, and any array on a member
                // is the member's own.
                offset += addSlots(r, spvc_type_get_member_type(element, m),
                                   location + e * perElement + offset, 0, 0, name, slots);
            }
            perElement = offset;
        }
        // Counts all elements, although the loop records slots for at most 1024 of them to keep
        // the map small when a shader declares a huge array.
        return perElement * elements;
    }
    const Numeric numeric = numericOf(element);
    // A 64-bit component fills two of the 32-bit slots, and both halves are recorded with the
    // 64-bit kind.
    const bool wide = numeric == Numeric::Float64 || numeric == Numeric::Int64;
    const uint32_t columns = std::max(1u, spvc_type_get_columns(element));
    const uint32_t words = std::max(1u, spvc_type_get_vector_size(element)) * (wide ? 2 : 1);
    // Rounds up to whole locations of four slots, counting from the starting component. A vec3 at
    // component 1 gives (1 + 3 + 3) / 4 = 1 location; a dvec3 at component 0 has 6 words and gives
    // (0 + 6 + 3) / 4 = 2.
    const uint32_t locationsPerColumn = (component + words + 3) / 4;
    // Each column of a matrix begins a new location, so a mat4 takes 4 and a mat3 takes 3, with
    // the fourth slot of each of the mat3's locations left free.
    perElement = columns * locationsPerColumn;
    for (uint32_t e = 0; e < elements && e < 1024; ++e) {
        for (uint32_t c = 0; c < columns; ++c) {
            // For element 1, column 2 of a mat3 array that starts at location 2, this is (2 + 1 *
            // 3 + 2 * 1) * 4 = slot 28, and the column fills slots 28 to 30.
            const uint32_t first = (location + e * perElement + c * locationsPerColumn) * 4 + component;
            for (uint32_t w = 0; w < words; ++w) {
                // Assigns instead of inserting, so when two variables fill the same slot the one
                // added last is kept.
                slots[first + w] = {numeric, name};
            }
        }
    }
    // Only the struct branch above needs this result, to place the next member; reflectInterface
    // ignores it.
    return perElement * elements;
}

// Per-vertex interfaces of the tessellation and geometry stages are arrays over the patch's vertices.
bool perVertexArray(VkShaderStageFlagBits stage, bool input) {
    // The evaluation stage reads all the patch's vertices but writes a single one, so only its
    // inputs have the extra dimension.
    return stage == VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT || stage == VK_SHADER_STAGE_GEOMETRY_BIT ||
           (stage == VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT && input);
}

// Fills `slots` with the user-defined variables of one direction. SPIRV-Cross keeps built-ins such
// as gl_Position out of these two lists, so they never reach the location checks.
void reflectInterface(const Reflection& r, spvc_resources resources, VkShaderStageFlagBits stage, bool input,
                      SlotMap& slots) {
    const auto [list, count] =
        resourcesOfType(resources, input ? SPVC_RESOURCE_TYPE_STAGE_INPUT : SPVC_RESOURCE_TYPE_STAGE_OUTPUT);
    for (size_t i = 0; i < count; ++i) {
        const SpvId id = list[i].id;
        // A `patch` variable exists once for the whole patch and has no per-vertex dimension.
        // Leaving out its outermost dimension would drop a real array: `patch out float f[4]`
        // would count as one location and not four.
        const bool patch = spvc_compiler_has_decoration(r.compiler, id, SpvDecorationPatch);
        const unsigned skipOuter = (perVertexArray(stage, input) && !patch) ? 1 : 0;
        // SPIRV-Cross answers 0 for a decoration that is absent, so a variable without a Component
        // decoration starts at component 0, as SPIR-V means it to.
        addSlots(r, list[i].type_id, spvc_compiler_get_decoration(r.compiler, id, SpvDecorationLocation),
                 spvc_compiler_get_decoration(r.compiler, id, SpvDecorationComponent), skipOuter,
                 list[i].name ? list[i].name : "", slots);
    }
}

// Why an image declared this way cannot read the program's images: every image descriptor of its layouts
// holds a single-layer, single-sample 2D colour image with a float format.
std::string imageProblem(const Reflection& r, spvc_type type, bool storage) {
    // Returns the first trait that does not fit, worded so that checkDescriptors can put it after
    // " as ", or an empty string when the image will do.
    const SpvDim dimension = spvc_type_get_image_dimension(type);
    if (dimension != SpvDim2D) {
        // Indexed by the value of SpvDim, so the order must stay that of the SPIR-V enumeration,
        // 1D = 0 up to subpass = 6. The test against SpvDimSubpassData keeps a larger value from
        // reading past the end.
        const char* names[] = {"1D", "2D", "3D", "cube", "rectangle", "buffer", "subpass"};
        return std::string("a ") + (dimension <= SpvDimSubpassData ? names[dimension] : "other") + " image";
    }
    if (spvc_type_get_image_arrayed(type)) {
        return "an array image";
    }
    if (spvc_type_get_image_multisampled(type)) {
        return "a multisampled image";
    }
    // Storage images are not read with a depth comparison, so the flag is asked only of the
    // others.
    if (!storage && spvc_type_get_image_is_depth(type)) {
        return "a shadow (depth-comparison) sampler";
    }
    // A usampler2D stops here as "an image of uint texels": the shader would interpret the texels
    // of a float format as integers.
    const Numeric sampled = numericOf(r.type(spvc_type_get_image_sampled_type(type)));
    if (sampled != Numeric::Float) {
        return std::string("an image of ") + numericName(sampled) + " texels";
    }
    return "";
}

// Walks the resource kinds one by one and turns each variable into the descriptor type a layout
// must have for it, then adds the push-constant ranges. What it sees depends on `resources`:
// reflect() passes the list of active variables, so unused declarations are absent.
void reflectDescriptors(const Reflection& r, spvc_resources resources, ReflectedStage& stage) {
    const spvc_resource_type kinds[] = {
        SPVC_RESOURCE_TYPE_UNIFORM_BUFFER,    SPVC_RESOURCE_TYPE_STORAGE_BUFFER,
        SPVC_RESOURCE_TYPE_SAMPLED_IMAGE,     SPVC_RESOURCE_TYPE_SEPARATE_IMAGE,
        SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, SPVC_RESOURCE_TYPE_STORAGE_IMAGE,
        SPVC_RESOURCE_TYPE_SUBPASS_INPUT,     SPVC_RESOURCE_TYPE_ACCELERATION_STRUCTURE};
    for (spvc_resource_type kind : kinds) {
        const auto [list, count] = resourcesOfType(resources, kind);
        for (size_t i = 0; i < count; ++i) {
            ReflectedDescriptor d;
            d.set = spvc_compiler_get_decoration(r.compiler, list[i].id, SpvDecorationDescriptorSet);
            d.binding = spvc_compiler_get_decoration(r.compiler, list[i].id, SpvDecorationBinding);
            // Two types are needed: type_id still carries the array dimensions, which give the
            // descriptor count, while base_type_id is the type of one element, from which the
            // image traits and the block size are read.
            const spvc_type type = r.type(list[i].type_id);
            d.count = arrayElements(type, 0);
            const spvc_type base = r.type(list[i].base_type_id);
            // SPIRV-Cross lists texel buffers among the images, so the image dimension is what
            // tells them apart. They need other descriptor types and are exempt from the 2D image
            // check below.
            const bool texelBuffer =
                (kind == SPVC_RESOURCE_TYPE_SAMPLED_IMAGE || kind == SPVC_RESOURCE_TYPE_SEPARATE_IMAGE ||
                 kind == SPVC_RESOURCE_TYPE_STORAGE_IMAGE) &&
                spvc_type_get_image_dimension(base) == SpvDimBuffer;
            switch (kind) {
            case SPVC_RESOURCE_TYPE_UNIFORM_BUFFER:
                d.type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
                // Whether a buffer has a dynamic offset is decided by the layout and cannot be
                // seen in the SPIR-V, so both forms are accepted. The same holds for storage
                // buffers.
                d.alternativeType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
                break;
            case SPVC_RESOURCE_TYPE_STORAGE_BUFFER:
                d.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                d.alternativeType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
                break;
            case SPVC_RESOURCE_TYPE_SAMPLED_IMAGE:
                d.type = texelBuffer ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
                                     : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                break;
            case SPVC_RESOURCE_TYPE_SEPARATE_IMAGE:
                d.type =
                    texelBuffer ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                // A combined image sampler serves a separate image or sampler declaration too.
                if (!texelBuffer) {
                    // Only real images get this alternative; a texel buffer has no combined form
                    // and must match its one type.
                    d.alternativeType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                }
                break;
            case SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS:
                d.type = VK_DESCRIPTOR_TYPE_SAMPLER;
                d.alternativeType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                break;
            case SPVC_RESOURCE_TYPE_STORAGE_IMAGE:
                d.type =
                    texelBuffer ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                break;
            case SPVC_RESOURCE_TYPE_SUBPASS_INPUT:
                d.type = VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
                break;
            default:
                // Among the kinds listed above only the acceleration structure has no case of its
                // own. A kind added to that list needs a case too, or it would be taken for one.
                d.type = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
                break;
            }
            d.name = list[i].name != nullptr ? list[i].name : "";
            const bool image = kind == SPVC_RESOURCE_TYPE_SAMPLED_IMAGE ||
                               kind == SPVC_RESOURCE_TYPE_SEPARATE_IMAGE ||
                               kind == SPVC_RESOURCE_TYPE_STORAGE_IMAGE;
            if (image && !texelBuffer) {
                d.imageProblem = imageProblem(r, base, kind == SPVC_RESOURCE_TYPE_STORAGE_IMAGE);
            }
            if (kind == SPVC_RESOURCE_TYPE_UNIFORM_BUFFER || kind == SPVC_RESOURCE_TYPE_STORAGE_BUFFER) {
                size_t bytes = 0;
                // On failure blockBytes keeps its 0 and the block goes without a size check;
                // reflection carries on.
                if (spvc_compiler_get_declared_struct_size(r.compiler, base, &bytes) == SPVC_SUCCESS) {
                    d.blockBytes = bytes;
                }
                // The name that follows `uniform` or `buffer` in GLSL is on the block's struct
                // type, so it is asked of the type's id and not of the variable's.
                const char* name = spvc_compiler_get_name(r.compiler, list[i].base_type_id);
                d.blockName = name != nullptr ? name : "";
            }
            stage.descriptors.push_back(d);
        }
    }
    const auto [pushList, pushCount] = resourcesOfType(resources, SPVC_RESOURCE_TYPE_PUSH_CONSTANT);
    for (size_t i = 0; i < pushCount; ++i) {
        const spvc_buffer_range* ranges = nullptr;
        size_t rangeCount = 0;
        // SPIRV-Cross returns the ranges of the members the shader really reads, not the whole
        // block, so a stage may declare a large shared block and need coverage only for its own
        // part.
        spvc_compiler_get_active_buffer_ranges(r.compiler, pushList[i].id, &ranges, &rangeCount);
        for (size_t k = 0; k < rangeCount; ++k) {
            // Stored as first byte and end, the end excluded: a vec4 used at offset 16 becomes
            // {16, 32}.
            stage.pushConstantBytes.push_back({ranges[k].offset, ranges[k].offset + ranges[k].range});
        }
    }
}

// Bytes of one workgroup variable's type, counted as the validation layer counts them: components of
// their width, packed.
uint64_t typeBytes(const Reflection& r, spvc_type_id id) {
    // Calls itself for struct members and multiplies by the array elements at each level, so
    // nested arrays are counted in full.
    const spvc_type type = r.type(id);
    // A runtime-sized array, reported as 0 elements, is counted as one.
    const uint64_t elements = std::max(1u, arrayElements(type, 0));
    const spvc_type element = r.type(spvc_type_get_base_type_id(type));
    uint64_t bytes = 0;
    if (spvc_type_get_basetype(element) == SPVC_BASETYPE_STRUCT) {
        for (unsigned m = 0; m < spvc_type_get_num_member_types(element); ++m) {
            bytes += typeBytes(r, spvc_type_get_member_type(element, m));
        }
    } else {
        // A mat4 gives 32 / 8 * 4 * 4 = 64 bytes. No alignment is added: a struct of a float and a
        // vec3 counts 4 + 12 = 16.
        bytes = std::max(1u, spvc_type_get_bit_width(element)) / 8 *
                std::max(1u, spvc_type_get_vector_size(element)) *
                std::max(1u, spvc_type_get_columns(element));
    }
    return bytes * elements;
}

// Calls `visit(opcode, at, length)` for each instruction of the module, in order, until `visit` returns false
// or the module ends (or an instruction's length runs past it).
template <typename Visit> void forEachInstruction(const std::vector<uint32_t>& words, Visit visit) {
    // A SPIR-V module begins with a header of five words, so the first instruction is at index 5.
    // A vector with only a header, or less, is not visited at all.
    for (size_t i = 5; i < words.size();) {
        // The first word of an instruction has its length in words in the upper half and its
        // opcode in the lower: 0x0004003B is 4 words long with opcode 59, OpVariable.
        const uint32_t length = words[i] >> 16;
        // The order of the tests matters. A length of 0 would keep the loop in place for ever, and
        // a length past the end would let `visit` read outside the vector, so both are ruled out
        // before `visit` runs. Visitors may read words[at] to words[at + length - 1], but must
        // check that `length` reaches the operand they want.
        if (length == 0 || i + length > words.size() || !visit(words[i] & 0xFFFF, i, length)) {
            return;
        }
        i += length;
    }
}

// The workgroup-shared variables are not among SPIRV-Cross's resources: they are found in the module's
// global variable declarations (OpVariable with storage class Workgroup).
uint64_t workgroupBytes(const Reflection& r, const std::vector<uint32_t>& words) {
    uint64_t total = 0;
    forEachInstruction(words, [&](uint32_t opcode, size_t i, uint32_t length) {
        // The operands of OpVariable are its result type at i + 1, its id at i + 2 and its storage
        // class at i + 3, hence the need for at least 4 words.
        if (opcode == SpvOpVariable && length >= 4 && words[i + 3] == SpvStorageClassWorkgroup) {
            // The variable's pointer type carries its pointee's shape and arrays.
            total += typeBytes(r, words[i + 1]);
        }
        return opcode != SpvOpFunction; // globals come before the first function
    });
    return total;
}

// The variables each invocation holds for itself, global (Private) and local (Function): a software device
// keeps them for every lane of every invocation it runs at once, and its compile grows with them.
uint64_t privateBytes(const Reflection& r, const std::vector<uint32_t>& words) {
    uint64_t total = 0;
    forEachInstruction(words, [&](uint32_t opcode, size_t i, uint32_t length) {
        if (opcode == SpvOpVariable && length >= 4 &&
            (words[i + 3] == SpvStorageClassPrivate || words[i + 3] == SpvStorageClassFunction)) {
            // Held at half the range, so that adding variable after variable cannot wrap the total
            // round to a small number that would pass the limit.
            total = std::min<uint64_t>(total + typeBytes(r, words[i + 1]), UINT64_MAX / 2);
        }
        // Goes on to the end of the module, unlike workgroupBytes, because Function variables are
        // declared inside the function bodies. The variables of all functions are added up,
        // whichever call which.
        return true;
    });
    return total;
}

// Reads one module into a ReflectedStage. The public functions all come through here. Failures are
// returned in `error` before anything else is filled in, so a result is either an error with
// defaults or a complete reading.
ReflectedStage reflect(const std::vector<uint32_t>& words, VkShaderStageFlagBits stageBit) {
    ReflectedStage stage;
    Reflection r;
    // Without a context there is nothing to ask for a last error, so this failure has a fixed
    // text.
    if (spvc_context_create(&r.context) != SPVC_SUCCESS) {
        stage.error = "cannot create a reflection context";
        return stage;
    }
    spvc_parsed_ir ir = nullptr;
    spvc_resources all = nullptr;
    spvc_resources used = nullptr;
    spvc_set active = nullptr;
    // Each call needs what the one before it produced, and || stops at the first failure, whose
    // message is then the context's last error. The compiler takes the parsed module over, so `ir`
    // must not be used afterwards.
    if (spvc_context_parse_spirv(r.context, words.data(), words.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(r.context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                     &r.compiler) != SPVC_SUCCESS ||
        spvc_compiler_create_shader_resources(r.compiler, &all) != SPVC_SUCCESS ||
        spvc_compiler_get_active_interface_variables(r.compiler, &active) != SPVC_SUCCESS ||
        spvc_compiler_create_shader_resources_for_active_variables(r.compiler, &used, active) !=
            SPVC_SUCCESS) {
        stage.error = r.lastError();
        return stage;
    }
    // Descriptors count only where the shader reaches them; a declared but unused one binds nothing.
    reflectDescriptors(r, used, stage);
    // Stage interfaces count as declared: the entry point lists all of them, and so does the driver.
    reflectInterface(r, all, stageBit, true, stage.inputs);
    // Inputs and outputs come from `all`, not `used`: a declared output that the shader never
    // writes still counts for the next stage and for the device limits.
    reflectInterface(r, all, stageBit, false, stage.outputs);

    const SpvCapability* capabilities = nullptr;
    size_t capabilityCount = 0;
    spvc_compiler_get_declared_capabilities(r.compiler, &capabilities, &capabilityCount);
    // The array belongs to the context, which ends with this function, so its contents are copied.
    stage.capabilities.assign(capabilities, capabilities + capabilityCount);

    if (stageBit == VK_SHADER_STAGE_COMPUTE_BIT) {
        for (unsigned axis = 0; axis < 3; ++axis) {
            stage.localSize[axis] = spvc_compiler_get_execution_mode_argument_by_index(
                r.compiler, SpvExecutionModeLocalSize, axis);
        }
        // SPIRV-Cross reports an id of 0 for an axis that is not set by a constant; 0 is not a
        // valid SPIR-V id, so any other value means a specialization constant.
        spvc_specialization_constant x{}, y{}, z{};
        spvc_compiler_get_work_group_size_specialization_constants(r.compiler, &x, &y, &z);
        stage.localSizeFromConstant = x.id != 0 || y.id != 0 || z.id != 0;
        stage.workgroupBytes = workgroupBytes(r, words);
    }
    stage.privateBytes = privateBytes(r, words);
    // Must come before the question below: has_active_builtin answers from what this call
    // collects.
    spvc_compiler_update_active_builtins(r.compiler);
    // Asks whether gl_PointSize is active and not merely declared, since the built-in gl_PerVertex
    // block declares it even in shaders that never write it.
    stage.writesPointSize =
        spvc_compiler_has_active_builtin(r.compiler, SpvBuiltInPointSize, SpvStorageClassOutput);
    // Other stages keep 0, which checkInterfaceLimits treats as an error only for the tessellation
    // control stage.
    if (stageBit == VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT) {
        stage.outputVertices =
            spvc_compiler_get_execution_mode_argument(r.compiler, SpvExecutionModeOutputVertices);
    }
    return stage;
}

// The start of a problem with the shader, as compilers print it: its file, and the line that declares
// `identifier` when it has one ("assets/shaders/water.tese:12: error: the shader").
std::string shaderText(const TarnShaderInterface& shader, const std::string& identifier = "") {
    // declarationOf supplies the place. The text is set to "the shader" so that callers can go on
    // with a space and a verb, as in " uses set 0, binding 2".
    ShaderProblem where = declarationOf(shader.name, identifier);
    where.text = "the shader";
    return shaderProblemText(where);
}

// Takes the descriptors in turn and returns the first mismatch, or an empty string. Within one
// descriptor the order is: written at all, present, type, stage visibility, array size, image
// traits, buffer size; from the type check on, the tests rely on `match` being set.
std::string checkDescriptors(const TarnShaderInterface& shader, const ReflectedStage& reflected,
                             const TarnPipelineInterface& pipeline) {
    for (const ReflectedDescriptor& used : reflected.descriptors) {
        const std::string where = shaderText(shader, used.blockName.empty() ? used.name : used.blockName) +
                                  " uses set " + std::to_string(used.set) + ", binding " +
                                  std::to_string(used.binding) + " (" + typeName(used.type) + ")";
        const VkDescriptorSetLayoutBinding* match = nullptr;
        for (const VkDescriptorSetLayoutBinding& binding : pipeline.descriptorBindings) {
            // The bindings of the pipeline description all belong to set 0, so a descriptor in
            // another set finds no match and is refused as missing from the layout.
            if (used.set == 0 && binding.binding == used.binding) {
                match = &binding;
            }
        }
        const bool neverWritten =
            used.set == 0 &&
            std::find(pipeline.bindingsNeverWritten.begin(), pipeline.bindingsNeverWritten.end(),
                      used.binding) != pipeline.bindingsNeverWritten.end();
        // Asked before the layout is compared: such a binding is in the layout and could pass each
        // later test, yet the shader would read a descriptor that was never filled.
        if (neverWritten) {
            return where + ", which its pipeline layout has but the program never writes a descriptor for";
        }
        if (match == nullptr) {
            return where + ", which its pipeline layout does not have";
        }
        // For kinds without an alternative the second comparison is with
        // VK_DESCRIPTOR_TYPE_MAX_ENUM, which no layout binding has, so only the first can succeed.
        if (match->descriptorType != used.type && match->descriptorType != used.alternativeType) {
            return where + ", which its pipeline layout declares as a " + typeName(match->descriptorType);
        }
        if ((match->stageFlags & shader.stage) == 0) {
            return where + ", which its pipeline layout does not make visible to this stage";
        }
        // A shader may use fewer elements than the layout offers: 4 against 8 passes, 9 against 8
        // does not. A runtime-sized array has count 0 and passes here.
        if (used.count > match->descriptorCount) {
            return where + " as an array of " + std::to_string(used.count) +
                   ", where its pipeline layout has " + std::to_string(match->descriptorCount) +
                   " descriptor(s)";
        }
        if (!used.imageProblem.empty()) {
            return where + " as " + used.imageProblem +
                   ", where the program binds single-layer 2D colour images read as floats";
        }
        // A binding without an entry in boundBufferBytes is not size-checked. A block exactly as
        // large as the bound range is accepted, and for a block that ends in a runtime-sized array
        // only the fixed part in front has to fit.
        for (const auto& [binding, bytes] : pipeline.boundBufferBytes) {
            if (used.set == 0 && binding == used.binding && used.blockBytes > bytes) {
                // Reads past the end of the bound range are undefined, and no layer reports them.
                return where + " as block [" + used.blockName + "] of " + std::to_string(used.blockBytes) +
                       " bytes, larger than the " + std::to_string(bytes) + " bytes the program binds there";
            }
        }
    }
    return "";
}

// Returns the first used byte range that no pipeline range covers, or an empty string. A shader
// that uses no push constants passes whatever the pipeline declares.
std::string checkPushConstants(const TarnShaderInterface& shader, const ReflectedStage& reflected,
                               const TarnPipelineInterface& pipeline) {
    for (const auto& [first, end] : reflected.pushConstantBytes) {
        // One pipeline range has to cover the used bytes alone; neighbouring ranges are not
        // joined. Used bytes 16 to 32 fit a range of offset 0 and size 64, but not one of size 24.
        bool covered = false;
        for (const VkPushConstantRange& range : pipeline.pushConstantRanges) {
            // Offset and size are added as size_t, because in 32 bits a large pair could wrap and
            // seem to end early.
            covered = covered || ((range.stageFlags & shader.stage) != 0 && range.offset <= first &&
                                  end <= size_t{range.offset} + range.size);
        }
        if (!covered) {
            return shaderText(shader, "push_constant") + " uses push constants at bytes " +
                   std::to_string(first) + " to " + std::to_string(end) +
                   ", which no push-constant range of its pipeline layout covers for this stage";
        }
    }
    return "";
}

// Instructions in a module: the driver's own compile time grows with them.
size_t instructionCount(const std::vector<uint32_t>& words) {
    // Counts everything after the five header words, types, names and decorations included. A
    // length of 0 ends the loop, which could not move on otherwise.
    size_t count = 0;
    for (size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16) {
        ++count;
    }
    return count;
}

// Goes by the capabilities the module declares, since the driver is handed them whether or not the
// code makes use of them. They are compared with the features enabled on the device; a feature
// that is supported but not enabled is still refused.
std::string checkCapabilities(const TarnShaderInterface& shader, const ReflectedStage& reflected,
                              const TarnDeviceAllowance& device) {
    for (SpvCapability capability : reflected.capabilities) {
        const std::string problem = capabilityProblem(capability, device.enabledFeatures);
        if (!problem.empty()) {
            return shaderText(shader) + " needs " + problem;
        }
    }
    return "";
}

// Gives the kind a shader variable must have to read a format, in the same terms as numericOf. The
// width of a component does not matter below 64 bits: R8_UINT and R32_UINT are both read as uint.
// Formats without a case count as float, so an integer format needs a case to be told apart.
Numeric attributeNumeric(VkFormat format) {
    switch (format) {
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8B8_UINT:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R16G16B16_UINT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32B32_UINT:
    case VK_FORMAT_R32G32B32A32_UINT:
    case VK_FORMAT_A2B10G10R10_UINT_PACK32:
        return Numeric::UnsignedInt;
    case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R8G8B8_SINT:
    case VK_FORMAT_R8G8B8A8_SINT:
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R16G16B16_SINT:
    case VK_FORMAT_R16G16B16A16_SINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_R32G32_SINT:
    case VK_FORMAT_R32G32B32_SINT:
    case VK_FORMAT_R32G32B32A32_SINT:
    case VK_FORMAT_A2B10G10R10_SINT_PACK32:
        return Numeric::SignedInt;
    case VK_FORMAT_R64_SFLOAT:
    case VK_FORMAT_R64G64_SFLOAT:
    case VK_FORMAT_R64G64B64_SFLOAT:
    case VK_FORMAT_R64G64B64A64_SFLOAT:
        return Numeric::Float64;
    case VK_FORMAT_R64_UINT:
    case VK_FORMAT_R64G64_UINT:
    case VK_FORMAT_R64G64B64_UINT:
    case VK_FORMAT_R64G64B64A64_UINT:
    case VK_FORMAT_R64_SINT:
    case VK_FORMAT_R64G64_SINT:
    case VK_FORMAT_R64G64B64_SINT:
    case VK_FORMAT_R64G64B64A64_SINT:
        return Numeric::Int64;
    default:
        return Numeric::Float; // float, normalized and scaled formats read as floats
    }
}

// Compares each slot the vertex shader declares with the attribute at its location. Attributes
// that the shader does not read are no problem, so pipelines can share one vertex layout.
std::string checkVertexInputs(const TarnShaderInterface& shader, const ReflectedStage& reflected,
                              const TarnPipelineInterface& pipeline) {
    for (const auto& [slot, kind] : reflected.inputs) {
        // Slots are location * 4 + component, so slot 9 is location 2, component 1. Only the
        // location is looked up: Vulkan fills in components that an attribute's format does not
        // have.
        const uint32_t location = slot / 4;
        const VkVertexInputAttributeDescription* attribute = nullptr;
        for (const VkVertexInputAttributeDescription& candidate : pipeline.vertexAttributes) {
            attribute = candidate.location == location ? &candidate : attribute;
        }
        const std::string where = shaderText(shader, kind.second) + " reads vertex input location " +
                                  std::to_string(location) + " ('" + kind.second + "', " +
                                  numericName(kind.first) + ")";
        if (attribute == nullptr) {
            return where + ", which its pipeline's vertex input state does not feed";
        }
        const Numeric fed = attributeNumeric(attribute->format);
        // There is no conversion between kinds on the way into the shader, so int fed by a UINT
        // format is refused as well as float fed by either.
        if (fed != kind.first) {
            return where + ", which its pipeline's vertex input state feeds with " + numericName(fed) +
                   " values";
        }
    }
    return "";
}

// Matches by slot, never by name, as Vulkan does. A vec3 input fed by a vec4 output passes, since
// its three slots are all written; a vec4 fed by a vec3 fails at component 3. Outputs that nobody
// reads are not reported.
std::string checkStageInputs(const TarnShaderInterface& shader, const ReflectedStage& reflected,
                             const TarnShaderInterface& previousShader, const ReflectedStage& previous) {
    for (const auto& [slot, kind] : reflected.inputs) {
        const std::string where = shaderText(shader, kind.second) + " reads input location " +
                                  std::to_string(slot / 4) +
                                  (slot % 4 ? ", component " + std::to_string(slot % 4) : std::string()) +
                                  " ('" + kind.second + "')";
        // The previous stage's outputs were recorded without their per-vertex dimension, as were
        // this stage's inputs, so both sides use the same slot numbers even where one of them is
        // an array over vertices.
        const auto written = previous.outputs.find(slot);
        if (written == previous.outputs.end()) {
            return where + ", which the previous stage [" + shaderDisplayName(previousShader.name) +
                   "] does not write";
        }
        // The kinds must be equal, signed against unsigned included: the bits are handed over
        // unconverted.
        if (written->second.first != kind.first) {
            return where + " as " + numericName(kind.first) + ", which the previous stage [" +
                   shaderDisplayName(previousShader.name) + "] writes as " +
                   numericName(written->second.first) + " ('" + written->second.second + "')";
        }
    }
    return "";
}

// A colour attachment has no 64-bit kind for a shader to write, so these formats become Other,
// which a double or 64-bit integer output does not match.
Numeric attachmentNumeric(VkFormat format) {
    const Numeric numeric = attributeNumeric(format);
    return numeric == Numeric::Float64 || numeric == Numeric::Int64 ? Numeric::Other : numeric;
}

// Takes each output's location as an index into the subpass's colour attachments. Attachments the
// shader does not write are not reported.
std::string checkFragmentOutputs(const TarnShaderInterface& shader, const ReflectedStage& reflected,
                                 const TarnPipelineInterface& pipeline) {
    for (const auto& [slot, kind] : reflected.outputs) {
        const uint32_t location = slot / 4;
        const std::string where = shaderText(shader, kind.second) + " writes fragment output location " +
                                  std::to_string(location) + " ('" + kind.second + "')";
        // This test must stay ahead of the lookup below, which uses the location as an index
        // without a check of its own.
        if (location >= pipeline.colorAttachmentFormats.size()) {
            return where + ", but its subpass has " + std::to_string(pipeline.colorAttachmentFormats.size()) +
                   " colour attachment(s)";
        }
        const Numeric attachment = attachmentNumeric(pipeline.colorAttachmentFormats[location]);
        // Normalized formats count as float, so a uvec4 output into R8G8B8A8_UNORM is refused
        // while a vec4 passes.
        if (attachment != kind.first) {
            return where + " as " + numericName(kind.first) + ", but that colour attachment holds " +
                   numericName(attachment) + " values";
        }
    }
    return "";
}

// Components a stage's interface spans, as the device limits count them: up to its highest slot.
uint32_t componentSpan(const SlotMap& slots) {
    // The map is sorted by slot, so its last key is the highest. Gaps count too: a single float at
    // location 5 is slot 20 and spans 21 components.
    return slots.empty() ? 0 : slots.rbegin()->first + 1;
}

// Picks the two limits that belong to the stage, compares the spans of its interfaces with them,
// and for tessellation control checks the patch size as well. The first limit exceeded is
// reported, inputs before outputs.
std::string checkInterfaceLimits(const TarnShaderInterface& shader, const ReflectedStage& reflected,
                                 const VkPhysicalDeviceLimits& limits) {
    // Stages without a case below keep these values, which no span exceeds, so they pass without a
    // limit name being needed.
    uint32_t inputLimit = UINT32_MAX;
    uint32_t outputLimit = UINT32_MAX;
    const char* inputName = "";
    const char* outputName = "";
    switch (shader.stage) {
    case VK_SHADER_STAGE_VERTEX_BIT:
        // This limit counts locations, and each has four slots. With a limit of 16 the bound is
        // 64: a vec4 at location 15 spans exactly 64 and passes, anything at location 16 spans at
        // least 65. The fragment stage's attachment limit is converted the same way.
        inputLimit = limits.maxVertexInputAttributes * 4;
        inputName = "maxVertexInputAttributes";
        outputLimit = limits.maxVertexOutputComponents;
        outputName = "maxVertexOutputComponents";
        break;
    case VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT:
        inputLimit = limits.maxTessellationControlPerVertexInputComponents;
        inputName = "maxTessellationControlPerVertexInputComponents";
        outputLimit = limits.maxTessellationControlPerVertexOutputComponents;
        outputName = "maxTessellationControlPerVertexOutputComponents";
        break;
    case VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT:
        inputLimit = limits.maxTessellationEvaluationInputComponents;
        inputName = "maxTessellationEvaluationInputComponents";
        outputLimit = limits.maxTessellationEvaluationOutputComponents;
        outputName = "maxTessellationEvaluationOutputComponents";
        break;
    case VK_SHADER_STAGE_FRAGMENT_BIT:
        inputLimit = limits.maxFragmentInputComponents;
        inputName = "maxFragmentInputComponents";
        outputLimit = limits.maxFragmentOutputAttachments * 4;
        outputName = "maxFragmentOutputAttachments";
        break;
    default:
        break;
    }
    // Shared by both directions. The number printed as the limit is the one in components, so for
    // the two limits counted in locations it is four times the device's value.
    const auto exceeds = [&](const SlotMap& slots, uint32_t limit, const char* limitName,
                             const char* what) -> std::string {
        if (componentSpan(slots) <= limit) {
            return "";
        }
        return shaderText(shader) + " " + what + " " + std::to_string(componentSpan(slots)) +
               " components, beyond the device's limit " + limitName + " (" + std::to_string(limit) + ")";
    };
    std::string problem = exceeds(reflected.inputs, inputLimit, inputName, "reads");
    if (problem.empty()) {
        problem = exceeds(reflected.outputs, outputLimit, outputName, "writes");
    }
    // A patch needs at least one vertex, so 0 is as much out of range as too many.
    if (problem.empty() && shader.stage == VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT &&
        (reflected.outputVertices == 0 || reflected.outputVertices > limits.maxTessellationPatchSize)) {
        problem = shaderText(shader) + " makes patches of " + std::to_string(reflected.outputVertices) +
                  " vertices, outside the device's limit maxTessellationPatchSize (1 to " +
                  std::to_string(limits.maxTessellationPatchSize) + ")";
    }
    return problem;
}

// Checks the local size axis by axis, then as a product, then the shared memory, and last the
// number of workgroups the program's dispatch would need.
std::string checkCompute(const TarnShaderInterface& shader, const ReflectedStage& reflected,
                         const TarnPipelineInterface& pipeline, const VkPhysicalDeviceLimits& limits) {
    const std::string name = shaderText(shader, "local_size_x");
    // Has to be the first test, because the sizes compared below are not settled by the module
    // when constants set them.
    if (reflected.localSizeFromConstant) {
        return name + " sets its local size by specialization constants, which this program does not supply";
    }
    const char axes[] = {'x', 'y', 'z'};
    uint64_t invocations = 1;
    for (int axis = 0; axis < 3; ++axis) {
        const uint32_t size = reflected.localSize[axis];
        // Refusing 0 here also protects the division by localSize[0] further down.
        if (size == 0 || size > limits.maxComputeWorkGroupSize[axis]) {
            return name + " declares local_size_" + axes[axis] + " = " + std::to_string(size) +
                   ", outside the device's limit maxComputeWorkGroupSize[" + std::to_string(axis) +
                   "] (1 to " + std::to_string(limits.maxComputeWorkGroupSize[axis]) + ")";
        }
        // Each axis can be within its limit while the product is not: 64 * 64 * 1 makes 4096
        // invocations. The product is kept in 64 bits to leave room for large sizes.
        invocations *= size;
    }
    if (invocations > limits.maxComputeWorkGroupInvocations) {
        return name + " declares a local size of " + std::to_string(invocations) +
               " invocations, beyond the device's limit maxComputeWorkGroupInvocations (" +
               std::to_string(limits.maxComputeWorkGroupInvocations) + ")";
    }
    if (reflected.workgroupBytes > limits.maxComputeSharedMemorySize) {
        return name + " declares " + std::to_string(reflected.workgroupBytes) +
               " bytes of shared variables, beyond the device's limit maxComputeSharedMemorySize (" +
               std::to_string(limits.maxComputeSharedMemorySize) + ")";
    }
    // 0 means that the pipeline description gives no invocation count, and then there is no
    // dispatch to check.
    if (pipeline.computeInvocationsX > 0) {
        // Rounds up, since a partly filled workgroup is still dispatched: 1000 invocations at a
        // local size of 64 need (1000 + 63) / 64 = 16 groups. The sum is made in 64 bits so that a
        // count near the 32-bit maximum does not wrap.
        const uint64_t groups =
            (uint64_t{pipeline.computeInvocationsX} + reflected.localSize[0] - 1) / reflected.localSize[0];
        if (groups > limits.maxComputeWorkGroupCount[0]) {
            return name + " declares local_size_x = " + std::to_string(reflected.localSize[0]) + ", so " +
                   std::to_string(pipeline.computeInvocationsX) + " invocations need " +
                   std::to_string(groups) +
                   " workgroups, beyond the device's limit maxComputeWorkGroupCount[0] (" +
                   std::to_string(limits.maxComputeWorkGroupCount[0]) + ")";
        }
    }
    return "";
}

// What the driver's work on a module grows with: it inlines every call, into every function, so each
// function costs the instructions it holds once all it calls is inlined; the sum over the functions is the
// work. Calls that form a cycle (invalid in SPIR-V) count as beyond every bound.
uint64_t inlinedInstructionWork(const std::vector<uint32_t>& words) {
    // Works in two passes: the walk over the module notes each function's own instructions and
    // calls, then a recursion over the calls adds them up. With three functions of 10
    // instructions, the second calling the first twice and the third the second twice, the sizes
    // are 10, 30 and 70, and the work is 110.
    std::map<uint32_t, uint64_t> ownInstructions;
    std::map<uint32_t, std::vector<uint32_t>> calls;
    // The id of the function the walk is in, or 0 between functions; 0 is free for this because it
    // is never a valid SPIR-V id.
    uint32_t function = 0;
    forEachInstruction(words, [&](uint32_t opcode, size_t i, uint32_t length) {
        if (opcode == SpvOpFunction && length >= 3) {
            // OpFunction has its result type at i + 1 and its id at i + 2. The id is set before
            // the count below, so the OpFunction itself is counted as part of the function.
            function = words[i + 2];
        }
        if (function != 0) {
            ++ownInstructions[function];
            if (opcode == SpvOpFunctionCall && length >= 4) {
                // The callee comes after the call's result type and result id. Repeated calls are
                // kept as separate entries, because each one is inlined as a copy of its own.
                calls[function].push_back(words[i + 3]);
            }
        }
        // Cleared only after the counting, so OpFunctionEnd belongs to the function it closes.
        if (opcode == SpvOpFunctionEnd) {
            function = 0;
        }
        return true;
    });
    // A quarter of the range leaves room to add two such values without wrapping; sums are cut
    // back to this after each addition.
    constexpr uint64_t beyondEveryBound = UINT64_MAX / 4;
    // Remembers finished functions, so each is worked out once. Without it, a chain of functions
    // that each call the next one twice would double the recursion at every level.
    std::map<uint32_t, uint64_t> inlined;
    // The functions on the current path of the recursion. Meeting one of them again means that the
    // calls form a cycle.
    std::set<uint32_t> underWay;
    const std::function<uint64_t(uint32_t)> inlinedSize = [&](uint32_t id) -> uint64_t {
        if (const auto known = inlined.find(id); known != inlined.end()) {
            return known->second;
        }
        if (!underWay.insert(id).second) {
            return beyondEveryBound;
        }
        // operator[] may add an empty entry for a function that makes no calls or has no body.
        // That is allowed while the loops here and below walk these containers, because inserting
        // into a std::map leaves its iterators and references valid.
        uint64_t size = ownInstructions[id];
        for (uint32_t callee : calls[id]) {
            size = std::min(size + inlinedSize(callee), beyondEveryBound);
        }
        underWay.erase(id);
        inlined[id] = size;
        return size;
    };
    uint64_t work = 0;
    // Functions that nothing calls are summed too, and a called function counts both for itself
    // and inside its callers.
    for (const auto& entry : ownInstructions) {
        work = std::min(work + inlinedSize(entry.first), beyondEveryBound);
    }
    return work;
}

// Reports the inlining work first and the per-invocation variables second. Both limits are
// inclusive. The interface's `spirv` pointer is followed without a test, so it must be set.
std::string checkDriverWork(const TarnShaderInterface& shader, const ReflectedStage& reflected) {
    const uint64_t work = inlinedInstructionWork(*shader.spirv);
    if (work > tarnMaxInlinedShaderWork) {
        return shaderText(shader) + " would take the driver " + std::to_string(work) +
               " SPIR-V instructions to inline, more than the " + std::to_string(tarnMaxInlinedShaderWork) +
               " allowed here (its functions call each other too often or too deep: the driver inlines every "
               "call, and its compile time and memory grow with it)";
    }
    if (reflected.privateBytes > tarnMaxPrivateShaderBytes) {
        return shaderText(shader) + " holds " + std::to_string(reflected.privateBytes) +
               " bytes of variables for each invocation, more than the " +
               std::to_string(tarnMaxPrivateShaderBytes) +
               " allowed here (the driver keeps them for every invocation it runs at once, and its compile "
               "time grows with them)";
    }
    return "";
}

} // namespace

// Takes the words by value and changes that copy, so a caller who passes an lvalue keeps the
// original module.
std::vector<uint32_t> tarnWithoutForcedUnrolling(std::vector<uint32_t> words) {
    forEachInstruction(words, [&](uint32_t opcode, size_t i, uint32_t length) {
        // Word i + 3 of OpLoopMerge is the loop control mask, after the merge block and the
        // continue target. Bits outside the three named here, such as DontUnroll, are kept. The
        // visitor writes into the vector being walked, which works because its size and the length
        // words stay as they are.
        if (opcode == SpvOpLoopMerge && length >= 4) {
            // Without the hint the driver unrolls by its own bounds.
            words[i + 3] &= ~static_cast<uint32_t>(SpvLoopControlUnrollMask | SpvLoopControlPeelCountMask |
                                                   SpvLoopControlPartialCountMask);
        }
        return true;
    });
    return words;
}

// Expects the stages in pipeline order, since each one is compared with its neighbours in the
// vector. Returns the first problem found, as a complete message, or an empty string when the
// pipeline can be built; later problems appear only once the first is gone.
std::string tarnCheckPipelineInterface(const std::vector<TarnShaderInterface>& stages,
                                       const TarnPipelineInterface& pipeline,
                                       const TarnDeviceAllowance& device) {
    std::vector<ReflectedStage> reflected;
    reflected.reserve(stages.size());
    for (size_t i = 0; i < stages.size(); ++i) {
        const TarnShaderInterface& shader = stages[i];
        // The readings are kept for the whole loop, because the next stage's inputs are compared
        // with this stage's outputs.
        reflected.push_back(reflect(*shader.spirv, shader.stage));
        const ReflectedStage& stage = reflected.back();
        // Must be asked before any check: after an error the reading holds only defaults, which
        // would look like a shader that uses nothing.
        if (!stage.error.empty()) {
            return shaderText(shader) + " cannot be reflected: " + stage.error;
        }
        const size_t instructions = instructionCount(*shader.spirv);
        if (instructions > tarnMaxShaderInstructions) {
            return shaderText(shader) + " compiles to " + std::to_string(instructions) +
                   " SPIR-V instructions, more than the " + std::to_string(tarnMaxShaderInstructions) +
                   " a shader may have here (the driver's compile time grows with them)";
        }
        // From here on each check runs only while `problem` is empty, so the order of the calls
        // decides which problem is reported when a shader has several.
        std::string problem = checkDriverWork(shader, stage);
        if (problem.empty()) {
            problem = checkCapabilities(shader, stage, device);
        }
        if (problem.empty()) {
            problem = checkDescriptors(shader, stage, pipeline);
        }
        if (problem.empty()) {
            problem = checkPushConstants(shader, stage, pipeline);
        }
        if (problem.empty()) {
            problem = checkInterfaceLimits(shader, stage, device.limits);
        }
        // A vertex shader is fed by the vertex attributes, a later stage by the one before it. A
        // compute shader, alone at index 0, takes neither branch.
        if (problem.empty() && shader.stage == VK_SHADER_STAGE_VERTEX_BIT) {
            problem = checkVertexInputs(shader, stage, pipeline);
        } else if (problem.empty() && i > 0) {
            // reflected[i - 1] is there and free of errors, because the loop would have returned
            // otherwise.
            problem = checkStageInputs(shader, stage, stages[i - 1], reflected[i - 1]);
        }
        if (problem.empty() && shader.stage == VK_SHADER_STAGE_FRAGMENT_BIT) {
            problem = checkFragmentOutputs(shader, stage, pipeline);
        }
        // Points take their size from the last stage before rasterization, which must write it.
        const bool lastBeforeRasterization =
            i + 1 < stages.size() && stages[i + 1].stage == VK_SHADER_STAGE_FRAGMENT_BIT;
        // Matters only for pipelines that draw points, and only for the stage directly in front of
        // a fragment shader; an earlier stage may leave gl_PointSize unwritten.
        const bool pointSizeMissing =
            pipeline.pointListTopology && lastBeforeRasterization && !stage.writesPointSize;
        if (problem.empty() && pointSizeMissing) {
            problem =
                shaderText(shader) +
                " does not write gl_PointSize, which the points its pipeline draws take their size from";
        }
        if (problem.empty() && shader.stage == VK_SHADER_STAGE_COMPUTE_BIT) {
            problem = checkCompute(shader, stage, pipeline, device.limits);
        }
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

namespace {

// The variables of a slot map, one per name (a variable spans several slots), in slot order.
std::vector<TarnReflectedVariable> variablesOf(const SlotMap& slots) {
    std::vector<TarnReflectedVariable> variables;
    for (const auto& [slot, kind] : slots) {
        // Compares with the last entry only, which joins neighbouring slots of one name into a
        // single entry.
        if (!variables.empty() && variables.back().name == kind.second) {
            continue;
        }
        // The first slot of the run gives the position: a vec3 at location 2, component 1 fills
        // slots 9 to 11 and is listed once, with location 2 and component 1.
        variables.push_back({slot / 4, slot % 4, kind.second, numericName(kind.first), 0});
    }
    return variables;
}

} // namespace

// Lists a shader's interface without judging it; the checks are left to
// tarnCheckPipelineInterface. When the module cannot be read, `error` is set and the lists are
// empty.
TarnShaderReflection tarnReflectShader(const std::vector<uint32_t>& spirv, VkShaderStageFlagBits stage) {
    const ReflectedStage reflected = reflect(spirv, stage);
    TarnShaderReflection result;
    result.error = reflected.error;
    for (const ReflectedDescriptor& used : reflected.descriptors) {
        // The binding is passed before the set. A block goes by its block name, and resources
        // without one go by the variable's name.
        result.descriptors.push_back({used.binding, used.set,
                                      used.blockName.empty() ? used.name : used.blockName,
                                      typeName(used.type), used.blockBytes});
    }
    result.inputs = variablesOf(reflected.inputs);
    result.outputs = variablesOf(reflected.outputs);
    return result;
}

const char* tarnDescriptorTypeName(VkDescriptorType type) {
    return typeName(type);
}

std::array<uint32_t, 3> tarnComputeLocalSize(const std::vector<uint32_t>& spirv) {
    const ReflectedStage stage = reflect(spirv, VK_SHADER_STAGE_COMPUTE_BIT);
    // A module that cannot be read gives 1, 1, 1, so the failure is not reported here but the
    // result is still usable as a divisor.
    return stage.error.empty() ? stage.localSize : std::array<uint32_t, 3>{1, 1, 1};
}

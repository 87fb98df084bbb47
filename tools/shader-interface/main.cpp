// Writes the shader interface of each scene pipeline as a page of docs/shaders/, from the tables the
// program's interface check reads (the pipelines, their files and layouts, the meshes' vertex input, the
// object uniform block's fields) and from the shipped shaders' own declarations, as the check reflects them.
//   shader-interface DIRECTORY          writes the pages there
//   shader-interface --check DIRECTORY  exits 1, naming each page that differs, when they are not as written
// Run from the project root: the shipped shaders are read from assets/shaders.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FileInput.h"
#include "GlslCompiler.h"
#include "Pipelines.h"
#include "Scene.h"
#include "ShaderText.h"
#include "Shaders.h"
#include "Tarn.h"

namespace {

// The pipelines draw into the swapchain's format; the interface is the same for every format that holds
// floats, which is all the program takes.
constexpr VkFormat documentedColorFormat = VK_FORMAT_B8G8R8A8_SRGB;

// Takes exactly one stage bit, not a mask; stagesText splits masks before calling it. The names
// are string literals, so the returned pointer stays valid for the whole run. A stage without a
// case reads "other".
const char* stageName(VkShaderStageFlagBits stage) {
    switch (stage) {
    case VK_SHADER_STAGE_VERTEX_BIT:
        return "vertex";
    case VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT:
        return "tessellation control";
    case VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT:
        return "tessellation evaluation";
    case VK_SHADER_STAGE_FRAGMENT_BIT:
        return "fragment";
    case VK_SHADER_STAGE_COMPUTE_BIT:
        return "compute";
    default:
        return "other";
    }
}

// Tests the mask against a fixed list in pipeline order, so the text does not depend on how the
// mask was put together: vertex and fragment bits give "vertex, fragment". An empty mask gives an
// empty string, and a bit missing from the list adds nothing.
std::string stagesText(VkShaderStageFlags stages) {
    std::string text;
    for (const VkShaderStageFlagBits stage :
         {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
          VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
          VK_SHADER_STAGE_COMPUTE_BIT}) {
        if ((stages & stage) != 0) {
            // The conditional yields a plain character pointer, so the stage name has to become a
            // std::string for the + to concatenate.
            text += (text.empty() ? "" : ", ") + std::string(stageName(stage));
        }
    }
    return text;
}

// Pairs the Vulkan format with the GLSL type that reads it. A mesh attribute in a further format
// needs its own case here before the page can name it.
const char* formatName(VkFormat format) {
    switch (format) {
    case VK_FORMAT_R32G32_SFLOAT:
        return "R32G32_SFLOAT (vec2)";
    case VK_FORMAT_R32G32B32_SFLOAT:
        return "R32G32B32_SFLOAT (vec3)";
    case VK_FORMAT_R32G32B32A32_SFLOAT:
        return "R32G32B32A32_SFLOAT (vec4)";
    default:
        return "another format";
    }
}

std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Cuts a trailing remark in parentheses and turns spaces into hyphens, so "Some name (remark)"
// becomes "Some-name". Without " (" the find gives npos and substr keeps the whole name. Upper and
// lower case stay as they are.
std::string slugOf(const std::string& name) {
    std::string slug;
    for (const char c : name.substr(0, name.find(" ("))) {
        slug += (c == ' ') ? '-' : c;
    }
    return slug;
}

// The SPIR-V of a shipped shader, compiled as the program compiles it.
std::vector<uint32_t> shippedSpirv(const SceneShaderFile& file) {
    std::string input;
    std::string reason;
    // A file that cannot be read ends the run through the exception main catches. Since main gets
    // all the page texts before it opens an output, no page has been written by then.
    if (!readShaderBuildInput(file.path, input, reason)) {
        throw std::runtime_error(std::string(file.path) + " cannot be read: " + reason);
    }
    return spirvOf(compileGlsl(input, file.path, file.stage));
}

// The size comes from sizeof and the rows from the field table, so a change to either changes the
// page and makes --check report it until the pages are written again.
void uniformBlockSection(std::ostream& page) {
    page << "## The object uniform block\n\n"
         << "Set 0, binding 0, `ObjectUniforms`, included by the shipped shaders from `objectUniforms.glsl`"
         << " as `object`. The program writes " << sizeof(ObjectUniforms)
         << " bytes per object every frame.\n\n"
         << "| Offset | Type | Field |\n|---:|---|---|\n";
    for (const UniformField& field : objectUniformFields) {
        page << "| " << field.offset << " | `" << field.type << "` | `" << field.name << "` |\n";
    }
    page << "\n";
}

// The text depends on nothing but the tables and the SPIR-V, with no time or machine path added,
// because --check compares it byte for byte. The map must hold an entry for every index in
// pipeline.modules; at() throws for one that is absent.
std::string pageOf(const ScenePipelineInterface& pipeline,
                   const std::map<size_t, std::vector<uint32_t>>& spirv) {
    std::ostringstream page;
    page << "# The " << pipeline.name << " pipeline\n\n"
         << "Written by `tools/shader-interface` from the program's own tables and the shipped shaders; a "
            "test "
            "checks that it matches them. A shader that does not fit what is listed here is refused, naming "
            "its file and line, before any pipeline is built.\n\n";
    page << "## Stages\n\n| Stage | File |\n|---|---|\n";
    for (const size_t index : pipeline.modules) {
        page << "| " << stageName(sceneShaderFiles[index].stage) << " | `" << sceneShaderFiles[index].path
             << "` |\n";
    }
    page
        << "\n## Descriptor set 0\n\n"
        << "| Binding | Type | Visible to | The program binds | Bytes bound | The shipped shaders declare |\n"
        << "|---:|---|---|---|---:|---|\n";
    for (const VkDescriptorSetLayoutBinding& binding : pipeline.offered.descriptorBindings) {
        // Stays empty for a binding that has no entry in boundBufferBytes, which leaves its table
        // cell blank.
        std::string bytes = "";
        for (const auto& [bound, size] : pipeline.offered.boundBufferBytes) {
            bytes = bound == binding.binding ? std::to_string(size) : bytes;
        }
        const bool neverWritten = std::find(pipeline.offered.bindingsNeverWritten.begin(),
                                            pipeline.offered.bindingsNeverWritten.end(),
                                            binding.binding) != pipeline.offered.bindingsNeverWritten.end();
        std::string declared;
        for (const size_t index : pipeline.modules) {
            for (const TarnReflectedVariable& used :
                 tarnReflectShader(spirv.at(index), sceneShaderFiles[index].stage).descriptors) {
                // For descriptors, location is compared with the binding number and component with
                // the set, here 0. The backticks are part of the search so that a name inside a
                // longer one still counts as new: `fog` is not found in `fogMap`. A name declared
                // by several stages is listed once.
                if (used.component == 0 && used.location == binding.binding &&
                    declared.find("`" + used.name + "`") == std::string::npos) {
                    declared += (declared.empty() ? "`" : ", `") + used.name + "`";
                }
            }
        }
        const auto bound = pipeline.bound.find(binding.binding);
        page << "| " << binding.binding << " | " << tarnDescriptorTypeName(binding.descriptorType) << " | "
             << stagesText(binding.stageFlags) << " | "
             << (neverWritten ? "nothing: a shader must not use it"
                              : (bound != pipeline.bound.end() ? bound->second : ""))
             << " | " << bytes << " | " << (declared.empty() ? "(not used)" : declared) << " |\n";
    }
    if (!pipeline.offered.vertexAttributes.empty()) {
        page << "\n## Vertex input\n\nFrom the meshes, one buffer per attribute.\n\n"
             << "| Location | Buffer binding | Format |\n|---:|---:|---|\n";
        for (const VkVertexInputAttributeDescription& attribute : pipeline.offered.vertexAttributes) {
            page << "| " << attribute.location << " | " << attribute.binding << " | "
                 << formatName(attribute.format) << " |\n";
        }
    }
    if (pipeline.offered.pointListTopology) {
        page << "\nThe pipeline draws points: the vertex shader writes `gl_PointSize`.\n";
    }
    if (pipeline.offered.computeInvocationsX > 0) {
        page << "\nOne dispatch runs at least " << pipeline.offered.computeInvocationsX
             << " invocations along x, in workgroups of the shader's `local_size_x`.\n";
    }
    page
        << "\n## Inputs and outputs of each stage\n\n"
        << "As the shipped shaders declare them; each stage's inputs must be written by the stage before "
           "it.\n\n"
        << "| File | Direction | Location | Component | Name | Numeric type |\n|---|---|---:|---:|---|---|\n";
    for (const size_t index : pipeline.modules) {
        const TarnShaderReflection reflected =
            tarnReflectShader(spirv.at(index), sceneShaderFiles[index].stage);
        // Inputs come before outputs, and each list keeps the order the reflection gives it, so
        // that order is part of the compared text.
        for (const auto& [direction, variables] :
             {std::pair{"in", reflected.inputs}, std::pair{"out", reflected.outputs}}) {
            for (const TarnReflectedVariable& variable : variables) {
                page << "| `" << fileName(sceneShaderFiles[index].path) << "` | " << direction << " | "
                     << variable.location << " | " << variable.component << " | `" << variable.name << "` | "
                     << variable.kind << " |\n";
            }
        }
    }
    if (!pipeline.offered.colorAttachmentFormats.empty()) {
        page << "\nThe fragment shader writes location 0 only: the subpass has "
             << pipeline.offered.colorAttachmentFormats.size()
             << " colour attachment, in the swapchain's format, which holds floats.\n";
    }
    // The object block is recognised by its binding and exact size together: a buffer at binding 0
    // with another byte count does not get the section.
    const bool objectBlock = std::any_of(
        pipeline.offered.boundBufferBytes.begin(), pipeline.offered.boundBufferBytes.end(),
        [](const auto& bound) { return bound.first == 0 && bound.second == sizeof(ObjectUniforms); });
    if (objectBlock) {
        page << "\n";
        uniformBlockSection(page);
    }
    std::string text = page.str();
    // uniformBlockSection ends with a blank line, other sections with a single newline. Trimming
    // makes every page end in exactly one. The size test comes first so that size() - 2 cannot
    // wrap around.
    while (text.size() > 1 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') {
        text.pop_back();
    }
    return text;
}

// Compiles each shader once, before any page is built, and keys the result by its position in
// sceneShaderFiles, the same index pipeline.modules holds. Pipelines that share a shader therefore
// share its SPIR-V.
std::map<std::string, std::string> pages() {
    std::map<size_t, std::vector<uint32_t>> spirv;
    for (size_t i = 0; i < sceneShaderFiles.size(); ++i) {
        spirv[i] = shippedSpirv(sceneShaderFiles[i]);
    }
    std::map<std::string, std::string> written;
    std::string index = "# The shader interface\n\nOne page per pipeline of the scene, written by "
                        "`tools/shader-interface` from the program's own tables:\n\n";
    for (const ScenePipelineInterface& pipeline : scenePipelineInterfaces(documentedColorFormat)) {
        const std::string name = slugOf(pipeline.name) + ".md";
        // The file name is the key, so pipeline names must still differ after slugOf: two that
        // differ only in their parentheses would share one page. README.md is taken by the index.
        written[name] = pageOf(pipeline, spirv);
        index += "- [" + pipeline.name + "](" + name + ")\n";
    }
    written["README.md"] = index;
    return written;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // With --check the directory is the second argument, otherwise the first. Wrong usage
        // exits with 2, which keeps it apart from the 1 given for differing pages and for
        // failures.
        const bool check = argc == 3 && std::string(argv[1]) == "--check";
        if (argc != 2 && !check) {
            std::cerr << "usage: shader-interface [--check] DIRECTORY\n";
            return 2;
        }
        const std::filesystem::path directory = argv[check ? 2 : 1];
        prepareGlslCompilerHost();
        std::map<std::string, std::string> written;
        {
            // The compiles print their shaders' paths as the program's start-up does; the pages need none of
            // it.
            std::ostringstream quiet;
            // Only std::cout is redirected, so messages on std::cerr still appear. The old buffer
            // has to be back before quiet goes out of scope, or std::cout would keep a pointer to
            // a destroyed buffer.
            std::streambuf* const console = std::cout.rdbuf(quiet.rdbuf());
            try {
                written = pages();
            } catch (...) {
                // Unwinding destroys quiet, so the failure path restores the console too before
                // passing the exception on to the outer handler.
                std::cout.rdbuf(console);
                throw;
            }
            std::cout.rdbuf(console);
        }
        int differing = 0;
        // Visits just the pages generated in this run; other files in the directory are neither
        // compared nor removed.
        for (const auto& [name, text] : written) {
            const std::filesystem::path path = directory / name;
            if (check) {
                std::string current;
                std::string reason;
                // A page that is missing or cannot be read counts as differing, just like one with
                // other text.
                if (!readRegularFile(path.string(), maxShaderFileBytes, current, reason) || current != text) {
                    std::cerr << path.string() << " is not as the program's tables write it: run "
                              << "build/shader-interface " << directory.string() << "\n";
                    ++differing;
                }
                // Going on instead of returning lets one run name every differing page, and keeps
                // check mode away from the writing below.
                continue;
            }
            std::filesystem::create_directories(directory);
            // Binary mode keeps newlines untranslated on every platform, so the file holds the
            // same bytes that --check compares.
            std::ofstream file(path, std::ios::binary);
            file << text;
            // Flushing here brings out a failed open or write while it can still be reported; the
            // destructor would drop the error silently. Pages written earlier in the loop stay in
            // place.
            if (!file.flush()) {
                std::cerr << path.string() << " could not be written\n";
                return 1;
            }
        }
        // The count can rise only in check mode, so a write run that gets this far returns 0.
        return differing == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "shader-interface: " << error.what() << "\n";
        return 1;
    }
}

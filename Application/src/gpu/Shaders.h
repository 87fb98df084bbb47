#pragma once
// GLSL to SPIR-V at start-up and shader modules. Every failure throws std::runtime_error.

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

std::string readFileContents(const std::string& path);
// One compile's SPIR-V, or its failure: `error` (what compileGlslToSpirv throws) and `report` (the
// compiler's log, with the file, line and reason). Never throws for what the source holds. The SPIR-V
// generator's messages wait in `messages` until the compile is used, so that they are written beside their
// own shader's path line, whatever order the compiles ran in.
struct CompiledGlsl {
    std::vector<uint32_t> words;
    std::string error;
    std::string report;
    std::string messages;
    std::string problems; // its errors, or when it compiled its warnings, one a line, as compilers print them
};
// Writes a compile's warnings and its generator's messages.
void printWarnings(const CompiledGlsl& compiled);
// The SPIR-V of a compile, after its INFO line when the generator had messages; a failure is written to
// standard error and thrown as std::runtime_error.
std::vector<uint32_t> spirvOf(CompiledGlsl compiled);
CompiledGlsl compileGlsl(const std::string& source, const std::string& name, VkShaderStageFlagBits stage);
struct GlslSource {
    std::string source;
    std::string name;
    VkShaderStageFlagBits stage;
};
// Compiles the sources side by side, one per core, and answers in their order.
std::vector<CompiledGlsl> compileGlslTogether(const std::vector<GlslSource>& sources);
// Sends the compiles of `sources` ahead of need, one at a time: the next compileGlslTogether of exactly these
// sources takes their answers instead of compiling again.
void compileGlslAhead(std::vector<GlslSource> sources);
// The same, reporting a failure on standard error and throwing std::runtime_error.
std::vector<uint32_t> compileGlslToSpirv(const std::string& source, const std::string& name,
                                         VkShaderStageFlagBits stage);
// A module of compiled SPIR-V; throws std::runtime_error naming `name` when the device refuses it.
VkShaderModule createShaderModuleFromSpirv(VkDevice device, const std::vector<uint32_t>& words,
                                           const std::string& name);
// Compiles the file into a module; the SPIR-V is handed out through `spirv` when given.
VkShaderModule createShaderModule(VkDevice device, const std::string& path, VkShaderStageFlagBits stage,
                                  std::vector<uint32_t>* spirv = nullptr);
// The same from a compile already made (of the file at `path`): a failure is reported and thrown.
VkShaderModule createShaderModule(VkDevice device, CompiledGlsl compiled, const std::string& path,
                                  std::vector<uint32_t>* spirv = nullptr);

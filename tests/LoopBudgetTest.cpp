/*
 * Compiles small GLSL programs to SPIR-V and checks that a loop budget cuts off their long or
 * endless loops without changing the others. The words go either to withLoopBudget, whose result
 * is inspected directly, or to createShaderModuleOf, which applies the budget last given to
 * setLoopIterationBudget. The first test runs compute shaders on the device and compares the turns
 * they counted, the second covers five shader stages and the edge cases of the rewriting, and the
 * third takes the shader files under assets. Every test calls initFramework() before it uses the
 * device in the shared context.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "LoopBudget.h"
#include "PipelineBuilder.h"
#include "Pipelines.h"
#include "Scene.h"
#include "Shaders.h"
#include "ShaderText.h"
#include "TestSupport.h"

namespace {

// A compute shader that counts its loops' turns into a storage buffer: `loops`, where each STEP counts one
// and writes the count so far (the code after an endless loop is left out by the compiler).
std::string countingShader(std::string loops) {
    // The count is stored on every turn, so the buffer holds the right number even when the budget
    // ends the invocation in the middle of a loop.
    const std::string step = "count++; n = count;";
    // The search resumes behind the inserted text, so that text is not scanned again. A string
    // without STEP passes through unchanged.
    for (size_t at = loops.find("STEP"); at != std::string::npos; at = loops.find("STEP", at + step.size())) {
        loops.replace(at, 4, step);
    }
    // `n` is cleared first, so a loop that takes no turn reads as 0 and not as whatever the buffer
    // held before.
    return "#version 450\nlayout(local_size_x = 1) in;\nlayout(std430, binding = 0) buffer Counts { uint n; "
           "};\n"
           "void main() {\n    uint count = 0u;\n    n = 0u;\n" +
           loops + "\n}\n";
}

// Runs the compute shader once (one invocation) with the loop budget `budget` and returns what it wrote.
uint32_t runCounting(const std::string& source, uint32_t budget) {
    const VkDevice device = VulkanTest::context.device;
    const std::vector<uint32_t> spirv = compileGlslToSpirv(source, "count.comp", VK_SHADER_STAGE_COMPUTE_BIT);
    // The budget is shared state that counts while the module is made, not while the shader runs.
    // It is therefore set just around createShaderModuleOf and put back to the default at once, or
    // later modules would be cut at this test's budget.
    setLoopIterationBudget(budget);
    VkShaderModule module = VK_NULL_HANDLE;
    const VkResult made = createShaderModuleOf(device, spirv, module);
    setLoopIterationBudget(defaultLoopIterationBudget);
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which a function
    // returning a count cannot do.
    EXPECT_EQ(made, VK_SUCCESS);

    const VkBuffer buffer =
        tarnCreateHostCoherentBufferWithBackingMemory(4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    // Type, binding 0 and stage have to agree with the `Counts` block in the shader source.
    const VkDescriptorSetLayout setLayout = createDescriptorSetLayout(
        device, {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}});
    VkPipelineLayout layout = VK_NULL_HANDLE;
    EXPECT_EQ(createPipelineLayout(device, {setLayout}, layout), VK_SUCCESS);
    VkComputePipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                          nullptr,
                          0,
                          VK_SHADER_STAGE_COMPUTE_BIT,
                          module,
                          "main",
                          nullptr};
    pipelineInfo.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline),
              VK_SUCCESS);
    // The pool has room for exactly the one set with its one storage buffer.
    VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);
    const VkDescriptorSet set = allocateDescriptorSet(device, pool, setLayout);
    const VkDescriptorBufferInfo bufferInfo{buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    write.pBufferInfo = &bufferInfo;
    // The set is written before the commands that bind it are recorded, since changing a bound set
    // afterwards would invalidate the command buffer.
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

    submitAndWait([&](VkCommandBuffer commands) {
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
        // One group of local size 1 is a single invocation, so the count belongs to one budget and
        // nothing else writes `n`.
        vkCmdDispatch(commands, 1, 1, 1);
        // Coherent memory spares the flush but not this barrier: the shader's write has to be made
        // visible to host reads before the buffer is read back.
        VkMemoryBarrier toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT,
                               VK_ACCESS_HOST_READ_BIT};
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                             &toHost, 0, nullptr, 0, nullptr);
    });
    const std::vector<uint8_t> bytes = readTarnBuffer(buffer, 4);
    uint32_t count = 0;
    std::memcpy(&count, bytes.data(), sizeof count);

    // submitAndWait has returned, so the device no longer uses these objects. Destroying the pool
    // frees the descriptor set with it.
    vkDestroyDescriptorPool(device, pool, nullptr);
    vkDestroyPipeline(device, pipeline, nullptr);
    vkDestroyPipelineLayout(device, layout, nullptr);
    vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
    vkDestroyShaderModule(device, module, nullptr);
    tarnDestroyHostCoherentBufferAndItsBackingMemory(buffer);
    return count;
}

// How many instructions of `opcode` the SPIR-V holds.
size_t instructionsOf(const std::vector<uint32_t>& words, uint32_t opcode) {
    size_t count = 0;
    // Instructions start after the five header words. The first word of each holds its length in
    // words in the upper half and the opcode in the lower: 0x000100FF is one word long with opcode
    // 255. A length of 0 ends the walk, which would otherwise never advance.
    for (size_t i = 5; i < words.size() && (words[i] >> 16) > 0; i += words[i] >> 16) {
        count += (words[i] & 0xFFFFu) == opcode ? 1 : 0;
    }
    return count;
}

// Adds nothing to VulkanTest but a suite name of its own.
class LoopBudget : public VulkanTest {};

} // namespace

// Loops that would never end stop once the invocation has spent its budget, however they are written and
// nested; loops that end on their own under it run as written.
TEST_F(LoopBudget, EndlessLoopsEndWithTheBudgetAndOthersRunAsWritten) {
    initFramework();
    constexpr uint32_t budget = 1000;
    // `least` and `most` bound the count inclusively. They differ where loops nest, as turns of
    // the outer loop may spend budget without a STEP: with ten steps to eleven turns, 1000 turns
    // give about 909 steps, within the 800 to 1000 allowed. The 30 by 30 case takes 900 inner and
    // 30 outer turns, still under the budget.
    const struct {
        const char* name;
        std::string loops;
        uint32_t least;
        uint32_t most;
    } cases[] = {
        {"while (true)", "while (true) { STEP }", budget, budget},
        {"a for loop counting the wrong way", "for (int i = 0; i < 8; i--) { STEP }", budget, budget},
        {"do while", "float f = 1.0; do { STEP f *= 1.0; } while (f > 0.0);", budget, budget},
        {"an endless loop inside a short one", "for (int i = 0; i < 10; i++) { for (;;) { STEP } }",
         budget - 10, budget},
        {"a short loop inside an endless one", "for (;;) { for (int i = 0; i < 10; i++) { STEP } }",
         budget - 200, budget},
        {"an endless loop in a function", "", budget, budget},
        {"a loop that ends on its own", "for (int i = 0; i < 100; i++) { STEP }", 100, 100},
        {"loops that end on their own within the budget",
         "for (int i = 0; i < 30; i++) { for (int j = 0; j < 30; j++) { STEP } }", 900, 900},
    };
    for (const auto& c : cases) {
        std::string source = countingShader(c.loops);
        // An empty `loops` marks the case whose loop sits in a function of its own, which
        // countingShader cannot build because it puts the text inside main.
        if (c.loops.empty()) {
            source =
                "#version 450\nlayout(local_size_x = 1) in;\nlayout(std430, binding = 0) buffer Counts { "
                "uint n; };\nvoid spin() { uint k = 0u; for (;;) { k++; n = k; } }\n"
                "void main() { spin(); }\n";
        }
        const uint32_t count = runCounting(source, budget);
        EXPECT_GE(count, c.least) << c.name;
        EXPECT_LE(count, c.most) << c.name;
    }
    // Without a budget a loop runs as written, whatever its length.
    EXPECT_EQ(runCounting(countingShader("for (int i = 0; i < 5000; i++) { STEP }"), 0), 5000u);
    // The same loop wants 5000 turns but gets 1000, and the last count stored is exactly the
    // budget.
    EXPECT_EQ(runCounting(countingShader("for (int i = 0; i < 5000; i++) { STEP }"), budget), budget);
}

// Every stage's loops are bounded, and the module the driver gets is valid SPIR-V (the validation layer
// checks each module as it is made); a module without loops, and a budget of 0, leave the words as they are.
TEST_F(LoopBudget, EveryStageIsBoundedAndStaysValid) {
    initFramework();
    // Each source below uses `x` after the loop for something it writes, so the loop's result
    // matters to the shader.
    const std::string loop = "for (int i = 0; i >= 0; i++) { x += 0.5; }";
    const struct {
        VkShaderStageFlagBits stage;
        std::string source;
    } cases[] = {
        {VK_SHADER_STAGE_VERTEX_BIT,
         "#version 450\nvoid main() { float x = 0.0; " + loop + " gl_Position = vec4(x); }\n"},
        {VK_SHADER_STAGE_FRAGMENT_BIT,
         "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { float x = "
         "0.0; " +
             loop + " c = vec4(x); }\n"},
        {VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
         "#version 450\nlayout(vertices = 3) out;\nvoid main() { float x = 0.0; " + loop +
             " gl_TessLevelInner[0] = x; gl_out[gl_InvocationID].gl_Position = vec4(x); }\n"},
        {VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
         "#version 450\nlayout(triangles) in;\nvoid main() { float x = 0.0; " + loop +
             " gl_Position = vec4(x); }\n"},
        {VK_SHADER_STAGE_COMPUTE_BIT,
         "#version 450\nlayout(local_size_x = 1) in;\nshared float s;\nvoid main() { float x = 0.0; " + loop +
             " s = x; }\n"},
    };
    captureOutput([&] {
        for (const auto& c : cases) {
            const std::vector<uint32_t> spirv = compileGlslToSpirv(c.source, "stage", c.stage);
            const std::vector<uint32_t> bounded = withLoopBudget(spirv, 100);
            EXPECT_TRUE(hasLoopBudget(bounded)) << c.stage;
            // The unprocessed words must not already count as bounded, or the check above would
            // prove nothing.
            EXPECT_FALSE(hasLoopBudget(spirv)) << c.stage;
            EXPECT_EQ(withLoopBudget(spirv, 0), spirv) << c.stage;
            VkShaderModule module = VK_NULL_HANDLE;
            // The words go in unbounded, because createShaderModuleOf applies the budget itself;
            // here that is the default one.
            EXPECT_EQ(createShaderModuleOf(context.device, spirv, module), VK_SUCCESS) << c.stage;
            vkDestroyShaderModule(context.device, module, nullptr);
        }
        const std::vector<uint32_t> straight =
            compileGlslToSpirv("#version 450\nvoid main() { gl_Position = vec4(1.0); }\n", "straight",
                               VK_SHADER_STAGE_VERTEX_BIT);
        EXPECT_EQ(withLoopBudget(straight, 100), straight);
        // After a loop that could never end the compiler leaves nothing but "unreachable"; cut by the budget,
        // the invocation returns there instead of running into it.
        constexpr uint32_t unreachable = 255; // OpUnreachable
        const std::vector<uint32_t> endless = compileGlslToSpirv(
            "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { for (;;) { c += vec4(0.5); } }\n",
            "endless", VK_SHADER_STAGE_FRAGMENT_BIT);
        // Makes sure the compiler did emit the instruction; without this, the count of 0 below
        // would also pass for a module that never had one.
        EXPECT_EQ(instructionsOf(endless, unreachable), 1u);
        EXPECT_EQ(instructionsOf(withLoopBudget(endless, 100), unreachable), 0u);
        // Three words are shorter than a SPIR-V header, so they have to come back untouched and
        // not be read as instructions.
        EXPECT_EQ(withLoopBudget({1, 2, 3}, 100), (std::vector<uint32_t>{1, 2, 3})) << "not SPIR-V";
    });
}

// The shipped shaders: the one loop among them (the water's) bounded, each module valid.
TEST_F(LoopBudget, TheShippedShadersAreBoundedAndValid) {
    initFramework();
    const struct {
        const char* path;
        VkShaderStageFlagBits stage;
        // Whether the shader contains a loop, and so whether its rewritten module is expected to
        // carry a budget.
        bool loops;
    } shaders[] = {
        {"assets/shaders/texture.vert", VK_SHADER_STAGE_VERTEX_BIT, false},
        {"assets/shaders/texture.frag", VK_SHADER_STAGE_FRAGMENT_BIT, false},
        {"assets/shaders/waterTexture.frag", VK_SHADER_STAGE_FRAGMENT_BIT, false},
        {"assets/shaders/water.tese", VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, true},
        {"assets/shaders/particle.comp", VK_SHADER_STAGE_COMPUTE_BIT, false},
    };
    for (const auto& s : shaders) {
        std::vector<uint32_t> spirv;
        captureOutput([&] {
            spirv = compileGlslToSpirv(withShaderIncludes(readFile(s.path), s.path), s.path, s.stage);
        });
        // The comparison works both ways: a loop added to a shader listed as false fails here too,
        // until its entry is changed.
        EXPECT_EQ(hasLoopBudget(withLoopBudget(spirv, defaultLoopIterationBudget)), s.loops) << s.path;
        VkShaderModule module = VK_NULL_HANDLE;
        EXPECT_EQ(createShaderModuleOf(context.device, spirv, module), VK_SUCCESS) << s.path;
        vkDestroyShaderModule(context.device, module, nullptr);
    }
}

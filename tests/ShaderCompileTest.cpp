#include <glslang/Include/glslang_c_interface.h>
#include <gtest/gtest.h>

#include "Pipelines.h"
#include "Shaders.h"
#include "Tarn.h"
#include "TestSupport.h"

namespace {
const char* validVertex = "#version 450\nvoid main() { gl_Position = vec4(0.0); }\n";
const char* brokenFragment = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1) }\n";

class GlslangProcess : public ::testing::Environment {
    void SetUp() override { glslang_initialize_process(); }
    void TearDown() override { glslang_finalize_process(); }
};
const auto* registered = ::testing::AddGlobalTestEnvironment(new GlslangProcess);
} // namespace

TEST(ApplicationCompiler, MissingFileFailsBeforeCompiling) {
    try {
        readFileContents("/no/such/shader.vert");
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(
            error.what(),
            "Failed to open file [/no/such/shader.vert]: it cannot be opened (No such file or directory)");
    }
}

TEST(ApplicationCompiler, SyntaxErrorReportsOnStandardErrorAndThrows) {
    testing::internal::CaptureStderr();
    std::string message;
    try {
        compileGlslToSpirv(brokenFragment, "broken.frag", VK_SHADER_STAGE_FRAGMENT_BIT);
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "glslang parsing failed for broken.frag");
    EXPECT_EQ(errors.rfind("ERROR: Failed to parse shader [broken.frag]: ", 0), 0u);
}

TEST(ApplicationCompiler, GeometryAcceptedTaskRejected) {
    const char* geometry = "#version 450\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
                           "void main() { EmitVertex(); }\n";
    const std::vector<uint32_t> words = compileGlslToSpirv(geometry, "g", VK_SHADER_STAGE_GEOMETRY_BIT);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], 0x07230203u);
    try {
        compileGlslToSpirv(validVertex, "t", VK_SHADER_STAGE_TASK_BIT_EXT);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unsupported stage in compileGlslToSpirv (glslang).");
    }
}

TEST(FrameworkCompiler, FailuresPrintTheirBlockAndReturnNothing) {
    std::vector<uint32_t> words{1};
    const std::string output = captureOutput([&] {
        words = compileShaderSource(brokenFragment, "broken.frag",
                                    tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_FRAGMENT_BIT));
    });
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(output.rfind("\nERROR:   Failed to parse shader[broken.frag] of kind[GLSLANG_STAGE_FRAGMENT]\n"
                           "         Log[",
                           0),
              0u);
    EXPECT_NE(output.find("\n         Debug-Log["), std::string::npos);
}

TEST(FrameworkCompiler, UnlistedStagesCompileAsVertexShaders) {
    EXPECT_EQ(tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_VERTEX_BIT), 0);
    EXPECT_EQ(tarnGlslangStageForVulkanStage(static_cast<VkShaderStageFlagBits>(0x4000)), 0);
    EXPECT_EQ(tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_MESH_BIT_EXT), 13);
    EXPECT_EQ(tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_RAYGEN_BIT_KHR), 6);
    const std::vector<uint32_t> words = compileShaderSource(
        validVertex, "v", tarnGlslangStageForVulkanStage(static_cast<VkShaderStageFlagBits>(0x4000)));
    EXPECT_FALSE(words.empty());
}

TEST(SceneShaders, AllNineCompile) {
    for (const SceneShaderFile& file : sceneShaderFiles) {
        const std::string source = readFileContents(std::string(MOSSGLEN_SOURCE_DIR) + "/" + file.path);
        EXPECT_FALSE(compileGlslToSpirv(source, file.path, file.stage).empty()) << file.path;
    }
}

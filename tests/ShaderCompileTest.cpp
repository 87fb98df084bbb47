/*
 * Checks both ways from GLSL text to SPIR-V words. The application's compiler throws
 * std::runtime_error when a compile fails, while the framework's prints a block and returns an
 * empty vector, so failure is checked differently for each. A global environment sets up glslang
 * before the first test and takes it down after the last. Further tests cover compiles sent ahead
 * and asked for later, with and without the compiler host, and the limits on long compiles. The
 * last one gives the same shaders to both compilers and compares what they say.
 */
#include <glslang/Include/glslang_c_interface.h>
#include <gtest/gtest.h>

#include "FileInput.h"
#include "Pipelines.h"
#include "ShaderText.h"
#include "Shaders.h"
#include "Tarn.h"
#include "TestSupport.h"

namespace {
// Passes in the vertex stage, so a test that expects a refusal with this source is refused for its
// stage and not for its text.
const char* validVertex = "#version 450\nvoid main() { gl_Position = vec4(0.0); }\n";
const char* brokenFragment = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1) }\n";

// glslang has to be initialised once per process before it is used. Doing it here rather than in
// each test lets single tests run alone under a filter.
class GlslangProcess : public ::testing::Environment {
    void SetUp() override { glslang_initialize_process(); }
    void TearDown() override { glslang_finalize_process(); }
};
// Runs during static initialisation, since an environment has to be registered before
// RUN_ALL_TESTS. GoogleTest takes ownership of the object and deletes it, so nothing here may.
const auto* registered = ::testing::AddGlobalTestEnvironment(new GlslangProcess);
} // namespace

TEST(ApplicationCompiler, MissingFileFailsBeforeCompiling) {
    try {
        readFileContents("/no/such/shader.vert");
        // FAIL() is reached only when the call returned normally; a missing file must not come
        // back as an empty text.
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(
            error.what(),
            "Failed to open file [/no/such/shader.vert]: it cannot be opened (No such file or directory)");
    }
}

TEST(ApplicationCompiler, SyntaxErrorReportsOnStandardErrorAndThrows) {
    testing::internal::CaptureStderr();
    // Stays empty if nothing is thrown, and then the comparison of the message below fails, so no
    // FAIL() is needed in the try block.
    std::string message;
    try {
        compileGlslToSpirv(brokenFragment, "broken.frag", VK_SHADER_STAGE_FRAGMENT_BIT);
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    // The exception is caught before this line so that the capture is ended on either path;
    // otherwise standard error would stay redirected for later tests.
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "glslang parsing failed for broken.frag");
    // rfind with position 0 can match only at the start, so this is a test for a prefix. What
    // follows is glslang's own log, whose wording is left open.
    EXPECT_EQ(errors.rfind("ERROR: Failed to parse shader [broken.frag]: ", 0), 0u);
}

TEST(ApplicationCompiler, GeometryAcceptedTaskRejected) {
    const char* geometry = "#version 450\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
                           "void main() { EmitVertex(); }\n";
    const std::vector<uint32_t> words = compileGlslToSpirv(geometry, "g", VK_SHADER_STAGE_GEOMETRY_BIT);
    ASSERT_FALSE(words.empty());
    // A SPIR-V module starts with a fixed word, so this shows that the result is a module in the
    // host's byte order and not just some data.
    EXPECT_EQ(words[0], 0x07230203u);
    try {
        // The stage is looked at on its own account: the source is valid GLSL, and the expected
        // message is about the stage, not about parsing.
        compileGlslToSpirv(validVertex, "t", VK_SHADER_STAGE_TASK_BIT_EXT);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unsupported stage in compileGlslToSpirv (glslang).");
    }
}

// Compiles run side by side, ahead of their modules: the generator's messages wait with their compile and
// are written on the line before its shader's path line, not when the compile answers.
TEST(ApplicationCompiler, SpirvMessagesAreWrittenWhenTheirCompileIsUsed) {
    testing::internal::CaptureStdout();
    std::vector<CompiledGlsl> compiled =
        compileGlslTogether({{validVertex, "v", VK_SHADER_STAGE_VERTEX_BIT}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(compiled.size(), 1u);
    // Put in by hand, so the test does not depend on the generator having something to say about
    // so small a shader.
    compiled[0].messages = "INFO: Shader compilation messages for [v]: a message";
    // Copied first, because spirvOf is given the entry by move and its words cannot be relied on
    // afterwards.
    const std::vector<uint32_t> words = compiled[0].words;
    testing::internal::CaptureStdout();
    EXPECT_EQ(spirvOf(std::move(compiled[0])), words);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "INFO: Shader compilation messages for [v]: a message\n");
}

TEST(ApplicationCompiler, CompilesSentAheadAnswerOnlyTheSameSources) {
    const char* fixedFragment =
        "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1); }\n";
    // The same answers are expected whether or not a compiler host was started; the value printed
    // with a failure tells which round it was.
    for (const bool withHost : {false, true}) {
        if (withHost) {
            tarnStartShaderCompilerHost();
        }
        // The fragment shader was mended between the compile sent ahead and the build.
        compileGlslAhead({{validVertex, "v", VK_SHADER_STAGE_VERTEX_BIT},
                          {brokenFragment, "f", VK_SHADER_STAGE_FRAGMENT_BIT}});
        // Name and stage of the second shader equal those sent ahead and only the text differs. An
        // answer looked up by name would bring back the syntax error, so the empty error below
        // shows that the source is compared.
        std::vector<CompiledGlsl> compiled =
            compileGlslTogether({{validVertex, "v", VK_SHADER_STAGE_VERTEX_BIT},
                                 {fixedFragment, "f", VK_SHADER_STAGE_FRAGMENT_BIT}});
        EXPECT_EQ(compiled[1].error, "") << withHost;
        // Unchanged, the answers sent ahead are the build's.
        compileGlslAhead({{brokenFragment, "f", VK_SHADER_STAGE_FRAGMENT_BIT}});
        // A failure sent ahead must come back as the same error that a direct compile gives, not
        // as an empty success.
        compiled = compileGlslTogether({{brokenFragment, "f", VK_SHADER_STAGE_FRAGMENT_BIT}});
        EXPECT_EQ(compiled[0].error, "glslang parsing failed for f") << withHost;
        // Called in the round without a host too, so stopping has to be harmless when none was
        // started. It also keeps the host from outliving the test.
        tarnStopShaderCompilerHost();
    }
}

TEST(FrameworkCompiler, AFileEditedAfterItsCompileWasSentAheadIsCompiledAgain) {
    TemporaryDirectory directory;
    const std::string path = (directory.path / "p.frag").string();
    const int stage = tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_FRAGMENT_BIT);
    const char* fragment = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1); }\n";
    for (const bool withHost : {false, true}) {
        if (withHost) {
            tarnStartShaderCompilerHost();
        }
        writeFile(path, fragment);
        // Only the path is handed over, so the good text has to be on disk by now, and the broken
        // one may be written only after this call.
        tarnCompileShaderFileAhead(path.c_str(), VK_SHADER_STAGE_FRAGMENT_BIT);
        writeFile(path, brokenFragment);
        // Starts with one word in it, so that the check for emptiness cannot pass on a vector that
        // was never assigned.
        std::vector<uint32_t> words{1};
        // The source is passed as text beside its path. The path still matches the compile sent
        // ahead, but the text does not, so the good module must not be returned. The capture keeps
        // the expected error block out of the test's own output.
        captureOutput([&] { words = compileShaderSource(brokenFragment, path.c_str(), stage); });
        EXPECT_TRUE(words.empty()) << withHost;
        // The answer sent ahead still serves its own source.
        EXPECT_FALSE(compileShaderSource(fragment, path.c_str(), stage).empty()) << withHost;
        tarnStopShaderCompilerHost();
    }
}

TEST(FrameworkCompiler, FailuresPrintTheirBlockAndReturnNothing) {
    std::vector<uint32_t> words{1};
    const std::string output = captureOutput([&] {
        words = compileShaderSource(brokenFragment, "broken.frag",
                                    tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_FRAGMENT_BIT));
    });
    EXPECT_TRUE(words.empty());
    // The block opens with a newline and names the shader and its stage by glslang's enumerator.
    // Only this fixed head is compared, as the log after it is the compiler's.
    EXPECT_EQ(output.rfind("\nERROR:   Failed to parse shader[broken.frag] of kind[GLSLANG_STAGE_FRAGMENT]\n"
                           "         Log[",
                           0),
              0u);
    // Searched for anywhere, since the length of the log before it is not known.
    EXPECT_NE(output.find("\n         Debug-Log["), std::string::npos);
}

// One stage table for both compilers: a stage it does not hold is refused everywhere, never compiled as some
// other stage.
TEST(FrameworkCompiler, UnlistedStagesAreRefused) {
    // Vulkan's stages are single bits and glslang's are counted from 0, so one cannot be cast to
    // the other: the vertex bit is 1 in Vulkan and stage 0 here.
    EXPECT_EQ(tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_VERTEX_BIT), 0);
    EXPECT_EQ(tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_MESH_BIT_EXT), 13);
    EXPECT_EQ(tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_RAYGEN_BIT_KHR), 6);
    // 0x4000 is a bit the table does not hold. The result has to be negative because 0 already
    // means the vertex stage.
    const int unlisted = tarnGlslangStageForVulkanStage(static_cast<VkShaderStageFlagBits>(0x4000));
    EXPECT_EQ(unlisted, -1);
    std::vector<uint32_t> words{1};
    // The -1 is passed on as a careless caller would. It must be refused with a message that gives
    // the bare number, there being no stage name to print.
    const std::string output =
        captureOutput([&] { words = compileShaderSource(validVertex, "v", unlisted); });
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(output,
              "\nERROR:   Failed to compile shader[v] of kind[-1]: no shader stage has that number\n");
    // This compiler takes the Vulkan bit itself, so the refusal comes from its own lookup and is
    // an exception instead of a printed block.
    EXPECT_THROW(compileGlslToSpirv(validVertex, "v", static_cast<VkShaderStageFlagBits>(0x4000)),
                 std::runtime_error);
}

TEST(SceneShaders, AllNineCompile) {
    // Runs over the table itself, so a shader added there is compiled here without a change to the
    // test.
    for (const SceneShaderFile& file : sceneShaderFiles) {
        const std::string path = std::string(MOSSGLEN_SOURCE_DIR) + "/" + file.path;
        // Includes are looked up from the full path, which makes the test independent of the
        // working directory; the short path from the table serves only as the name in messages.
        const std::string source = withShaderIncludes(readFileContents(path), path);
        EXPECT_FALSE(compileGlslToSpirv(source, file.path, file.stage).empty()) << file.path;
    }
}

namespace {
// A fragment shader of one expression with `terms` terms: the parser recurses once per term.
std::string longExpression(size_t terms) {
    // The variable comes from gl_FragCoord, so the sum is not a constant that could be folded
    // away.
    std::string source =
        "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() {\n    float a = gl_FragCoord.x;\n"
        "    float x = a";
    // Starts at 1 because the text already holds the first term: three terms give "a + a + a".
    // Each further term adds 4 bytes, so 100000 terms make about 400 kB.
    for (size_t i = 1; i < terms; ++i) {
        source += " + a";
    }
    return source + ";\n    c = vec4(x);\n}\n";
}

// A chain of `count` functions, each calling the one before: compile time grows much faster than the size.
std::string functionChain(size_t count) {
    std::string source =
        "#version 450\nlayout(location = 0) out vec4 c;\nfloat f0(float x) { return x + 1.0; }\n";
    // GLSL wants a function declared before its use, so the chain is written from f0 upwards. With
    // a count of 3, f2 calls f1, f1 calls f0, and main calls f2. The count must be at least 1,
    // since main calls the function numbered count - 1.
    for (size_t i = 1; i < count; ++i) {
        source += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i - 1) +
                  "(x) * 1.01; }\n";
    }
    return source + "void main() { c = vec4(f" + std::to_string(count - 1) + "(gl_FragCoord.x)); }\n";
}
} // namespace

// Deep recursion in the compiler ends in a compile, not a signal (with the default 8 MiB stack it crashes).
TEST(CompileGuard, AnExpressionOfAHundredThousandTermsCompilesInBothCompilers) {
    const std::string source = longExpression(100000);
    // Makes sure the source is below the size limit, so that the result is about the depth of the
    // expression and not about the length of the file.
    ASSERT_LT(source.size(), maxShaderFileBytes);
    EXPECT_FALSE(compileGlslToSpirv(source, "long.frag", VK_SHADER_STAGE_FRAGMENT_BIT).empty());
    std::vector<uint32_t> words;
    captureOutput([&] {
        words = compileShaderSource(source.c_str(), "long.frag",
                                    tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_FRAGMENT_BIT));
    });
    EXPECT_FALSE(words.empty());
}

// A compile that would run for minutes is stopped at the limit and reported as a failed compile.
TEST(CompileGuard, ACompilePastTheTimeLimitIsRefused) {
    const std::string source = functionChain(20000);
    ASSERT_LT(source.size(), maxShaderFileBytes);
    // Taken before the call, so the bound at the end covers the compile, its stopping and the
    // report together.
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint32_t> words{1};
    const std::string output = captureOutput([&] {
        words = compileShaderSource(source.c_str(), "chain.frag",
                                    tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_FRAGMENT_BIT));
    });
    EXPECT_TRUE(words.empty());
    // The 20 s are spelled out here, while the bound below uses the constant; look at both when
    // the limit is changed.
    EXPECT_NE(
        output.find("ERROR:   Failed to compile shader[chain.frag] of kind[GLSLANG_STAGE_FRAGMENT]: the "
                    "compiler stopped, it ran longer than 20 s"),
        std::string::npos)
        << output;
    // The 5 s on top leave room for ending the compile and for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, tarnShaderCompileTimeLimit + std::chrono::seconds(5));
}

namespace {
// Has no #version line, because that must come first and the cases put their own directives
// between it and this body.
const char* const goodFragmentBody = "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(1); }\n";
} // namespace

// Every problem of a shader's text is said once, as compilers say it, naming the file (the included one
// where the problem lies there) and the line; by both compilers' forms alike. A text the compiler could not
// read right is told plainly, and one it can (a byte-order mark, any line ends) compiles.
TEST(ShaderMessages, EveryProblemNamesItsFileAndLine) {
    TemporaryDirectory directory;
    const std::string folder = directory.path.string();
    writeFile(directory.path / "good.glsl", "const float k = 1.0;\n");
    writeFile(directory.path / "bad.glsl", "const float k = 1.0;\nfloat broken = missing;\n");
    // Never written to disk: the text of each case is passed in directly, and the path only gives
    // the folder for includes and the name in messages.
    const std::string main = folder + "/m.frag";
    const struct {
        std::string source;
        std::string problems; // "" when it compiles without a word
    } cases[] = {
        {std::string("#version 450\n") + goodFragmentBody, ""},
        {std::string("\xEF\xBB\xBF#version 450\r\n") + goodFragmentBody, ""},
        {"#version 450\rlayout(location = 0) out vec4 c;\rvoid main() { c = vec4(1); }\r", ""},
        {"#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1) }\n",
         main + ":3: error: syntax error, unexpected RIGHT_BRACE, expecting COMMA or SEMICOLON"},
        {"", main + ": error: the file is empty"},
        {" \n\t\n", main + ": error: the file holds only blanks"},
        {std::string("#version 450\nlay\0out", 20),
         main + ":2: error: column 4: byte 0x00 (NUL) cannot be in a shader"},
        {std::string("#version 450\n#include \"good.glsl\"\n") + goodFragmentBody, ""},
        {std::string("#version 450\n#include \"bad.glsl\"\n") + goodFragmentBody,
         folder + "/bad.glsl:2: error: 'missing' : undeclared identifier"},
        {std::string("#version 450\n\n#include \"../m.glsl\"\n") + goodFragmentBody,
         main + ":3: error: #include \"../m.glsl\": it leads out of the shader folder"},
        {std::string("#version 450\n#extension GL_foo : warn\n") + goodFragmentBody,
         main + ":2: warning: '#extension' : extension not supported: GL_foo"},
    };
    const int stage = tarnGlslangStageForVulkanStage(VK_SHADER_STAGE_FRAGMENT_BIT);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Both compilers get this one expanded text, so a difference between them cannot come from
        // the includes.
        const std::string input = withShaderIncludes(c.source, main);
        const CompiledGlsl application = compileGlsl(input, main, VK_SHADER_STAGE_FRAGMENT_BIT);
        std::vector<uint32_t> words;
        const std::string framework =
            captureOutput([&] { words = compileShaderSource(input, main.c_str(), stage); });
        // Read from the expected text: a case with only a warning holds no ": error: " and so must
        // still give words.
        const bool fails = c.problems.find(": error: ") != std::string::npos;
        // Compared whole, not searched, so a problem said twice or an extra line fails the test.
        EXPECT_EQ(application.problems, c.problems);
        EXPECT_EQ(application.words.empty(), fails);
        EXPECT_EQ(words.empty(), fails);
        if (fails) {
            EXPECT_NE(application.report.find("]: " + c.problems), std::string::npos) << application.report;
            EXPECT_NE(framework.find("Log[" + c.problems + "]"), std::string::npos) << framework;
        } else {
            // Without an error there is no block around the text: a warning is printed as its bare
            // line, and a clean compile prints nothing.
            EXPECT_EQ(framework, c.problems.empty() ? "" : c.problems + "\n");
        }
    }
}

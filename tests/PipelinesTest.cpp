/*
 * Drives graphics pipelines through creation, hot reload, refusal, revert and destruction, and
 * checks shaders against pipeline layouts, neighbouring stages and device limits. The fixture puts
 * shader files in a temporary directory; tests edit them, reload, and ask tarnResolvePipeline
 * which build the application's handle now stands for. The handle stays the same while its build
 * changes, and replaced builds wait in a retired list until destroyed. Scene checks start from one
 * shared set of compiled SPIR-V and swap in one shader. Later tests split a reload into begin,
 * build and end, with settle or revert for held builds.
 */
#include <thread>

#include <GLFW/glfw3.h>
#include <regex>

#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "Particles.h"
#include "Pipelines.h"
#include "RenderPass.h"
#include "Shaders.h"
#include "Tarn.h"
#include "TarnInternal.h"
#include "ShaderText.h"
#include "TestSupport.h"

namespace {
// Its single input, a vec3 at location 0, has to agree with the vertex binding and attribute that
// config() sets up; the reload check compares the two.
const char* vertexSource =
    "#version 450\nlayout(location = 0) in vec3 p;\nvoid main() { gl_Position = vec4(p, 1); }\n";
const char* fragmentSource = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1); }\n";
// Global because GLFW takes a plain function pointer, which cannot carry a capture. The count
// outlives a test, so a test that reads it resets it first.
int applicationKeyEvents = 0;
void applicationKey(GLFWwindow*, int, int, int, int) {
    ++applicationKeyEvents;
}
} // namespace

class Pipelines : public VulkanTest {
  protected:
    TemporaryDirectory directory;
    // Kept as members because config() hands out c_str() pointers into these strings: they have to
    // live as long as a config made from them is in use, and must not be reassigned meanwhile.
    std::string vertexPath = (directory.path / "p.vert").string();
    std::string fragmentPath = (directory.path / "p.frag").string();
    // Writes the vertex shader but not the fragment shader: a test chooses the fragment text and
    // writes it before it creates a pipeline. Every call puts the default vertex source back, so
    // an edit to that file is lost when config() is called again.
    TarnGraphicsPipelineConfig config() {
        writeFile(vertexPath, vertexSource);
        TarnGraphicsPipelineConfig c;
        c.vertexShaderPath = vertexPath.c_str();
        c.fragmentShaderPath = fragmentPath.c_str();
        // The stride of 12 bytes is one position of three 32-bit floats, matching the R32G32B32
        // attribute at offset 0.
        c.vertexBindings = {{0, 12, VK_VERTEX_INPUT_RATE_VERTEX}};
        c.vertexAttributes = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0}};
        return c;
    }
};

TEST_F(Pipelines, ReloadsReplaceBuildsAndDestroyReleasesThem) {
    initFramework(true);
    writeFile(fragmentPath, fragmentSource);
    VkPipeline pipeline = VK_NULL_HANDLE;
    captureOutput([&] { pipeline = tarnCreateGraphicsPipeline(config()); });
    EXPECT_EQ(tarnResolvePipeline(pipeline), pipeline);
    const std::string first = captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_NE(first.find("About to hot-reload 1 known graphics pipelines..."), std::string::npos);
    const VkPipeline firstRebuild = tarnResolvePipeline(pipeline);
    captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_NE(tarnResolvePipeline(pipeline), firstRebuild);
    // Two reloads retire two builds: the original, which the application's handle names, and the
    // first rebuild, which the second reload replaced.
    EXPECT_EQ(tarnRetiredPipelineCount(), 2u);

    // A broken edit keeps the previous build; fixing it lets the next reload through.
    writeFile(fragmentPath, "#version 450\nvoid main() { broken }\n");
    // Taken before the failing reload, since the build in use is by now the second rebuild and no
    // longer the handle itself.
    const VkPipeline beforeBroken = tarnResolvePipeline(pipeline);
    const std::string broken = captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_NE(broken.find("Failed to parse shader["), std::string::npos);
    EXPECT_EQ(tarnResolvePipeline(pipeline), beforeBroken);
    writeFile(fragmentPath, fragmentSource);
    captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_NE(tarnResolvePipeline(pipeline), beforeBroken);

    tarnDestroyRetiredPipelines(); // the device is idle: only the first handle stays back
    EXPECT_EQ(tarnRetiredPipelineCount(), 1u);
    // The original build could not go with the other retired ones, because its handle is still the
    // application's key to the newest build. Destroying the pipeline ends that use, and the count
    // falls from 1 to 0.
    tarnDestroyGraphicsPipeline(pipeline);
    EXPECT_EQ(tarnRetiredPipelineCount(), 0u);
    const std::string none = captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_NE(none.find("About to hot-reload 0 known graphics pipelines..."), std::string::npos);
}

// A shader file missing at a reload is reported once, on the refusal's line, and fails the reload alone.
TEST_F(Pipelines, AFileMissingAtAReloadIsReportedOnce) {
    initFramework();
    writeFile(fragmentPath, fragmentSource);
    VkPipeline pipeline = VK_NULL_HANDLE;
    captureOutput([&] { pipeline = tarnCreateGraphicsPipeline(config()); });
    // Removed only after the first build has succeeded, so that the reload is the step that meets
    // the missing file.
    std::filesystem::remove(fragmentPath);
    const std::string output = captureOutput([] { tarnHotReloadPipelines(); });
    const std::string missing = "Unable to load file[" + fragmentPath + "]";
    EXPECT_EQ(occurrences(output, missing), 1u) << output;
    EXPECT_NE(output.find("ERROR:   Hot reload refused, the pipelines built from " + vertexPath + ", " +
                          fragmentPath + " keep their previous build: " + missing),
              std::string::npos)
        << output;
    // No reload has succeeded yet, so the handle still resolves to itself.
    EXPECT_EQ(tarnResolvePipeline(pipeline), pipeline);
    tarnDestroyGraphicsPipeline(pipeline);
}

TEST_F(Pipelines, ReleaseOfTheKeyWithoutModifiersReloadsAndEveryKeyReachesTheApplication) {
    initFramework();
    writeFile(fragmentPath, fragmentSource);
    VkPipeline pipeline = VK_NULL_HANDLE;
    captureOutput([&] { pipeline = tarnCreateGraphicsPipeline(config()); });
    applicationKeyEvents = 0;
    // The application's callback has to be installed before hot reloading is enabled, so that the
    // framework finds it and can pass events on to it.
    glfwSetKeyCallback(window, applicationKey);
    tarnEnablePipelineHotReloading(window, GLFW_KEY_F5, 0);
    // GLFW has no getter for a callback, but setting one returns the one it replaces. Clearing it
    // fetches the framework's function, which is put back at once; the test then calls it directly
    // instead of needing real key presses.
    GLFWkeyfun frameworkKey = glfwSetKeyCallback(window, nullptr);
    glfwSetKeyCallback(window, frameworkKey);
    // Three near misses: the right key pressed rather than released, released with Shift held, and
    // another key released. None may start a reload.
    const std::string ignored = captureOutput([&] {
        frameworkKey(window, GLFW_KEY_F5, 0, GLFW_PRESS, 0);
        frameworkKey(window, GLFW_KEY_F5, 0, GLFW_RELEASE, GLFW_MOD_SHIFT);
        frameworkKey(window, GLFW_KEY_F4, 0, GLFW_RELEASE, 0);
    });
    EXPECT_EQ(ignored.find("About to hot-reload"), std::string::npos);
    const std::string reloaded =
        captureOutput([&] { frameworkKey(window, GLFW_KEY_F5, 0, GLFW_RELEASE, 0); });
    EXPECT_NE(reloaded.find("About to hot-reload 1 known graphics pipelines..."), std::string::npos);
    // The three ignored events and the one that reloads: 3 + 1 = 4, so the framework swallows none
    // of them.
    EXPECT_EQ(applicationKeyEvents, 4);
    tarnDestroyGraphicsPipeline(pipeline);
    glfwSetKeyCallback(window, nullptr);
}

TEST_F(Pipelines, VariantsShareTheirCompilesAndAnEditedFileIsCompiledAgain) {
    initFramework();
    writeFile(fragmentPath, fragmentSource);
    VkPipeline first = VK_NULL_HANDLE, second = VK_NULL_HANDLE;
    captureOutput([&] { first = tarnCreateGraphicsPipeline(config()); });
    // The counter belongs to the framework's state and may already hold earlier compiles, so the
    // test compares against this reading rather than a fixed number.
    const size_t compilesAfterFirst = tarn::state().shaderCompiles;
    captureOutput([&] { second = tarnCreateGraphicsPipeline(config()); });
    EXPECT_EQ(tarn::state().shaderCompiles, compilesAfterFirst) << "the second takes the first's SPIR-V";
    writeFile(fragmentPath, "#version 450\nvoid main() { broken }\n");
    EXPECT_EQ(fatalMessage([&] { tarnCreateGraphicsPipeline(config()); }),
              "Failed to create graphics pipeline. Check console output if there were any problems with "
              "shader compilation!");
    // Only the fragment text changed, so the count rises by one, and a compile that fails is
    // counted too. config() has meanwhile rewritten the vertex file with the same text, which
    // costs no compile.
    EXPECT_EQ(tarn::state().shaderCompiles, compilesAfterFirst + 1) << "an edited file is compiled again";
    tarnDestroyGraphicsPipeline(first);
    tarnDestroyGraphicsPipeline(second);
}

TEST_F(Pipelines, CreationFailuresAreFatal) {
    initFramework();
    writeFile(fragmentPath, "#version 450\nvoid main() { broken }\n");
    std::string message;
    message = fatalMessage([&] { tarnCreateGraphicsPipeline(config()); });
    EXPECT_EQ(message,
              "Failed to create graphics pipeline. Check console output if there were any problems with "
              "shader compilation!");
    // The fragment file is still broken here, yet the expected message is about the vertex file:
    // failing to load a file stops creation before a compile error can be reported.
    TarnGraphicsPipelineConfig missing = config();
    missing.vertexShaderPath = "/no/such.vert";
    message = fatalMessage([&] { tarnCreateGraphicsPipeline(missing); });
    EXPECT_EQ(message, "Unable to load file[/no/such.vert].");
    // The application's layout lookup knows only the pipelines registered with it.
    EXPECT_THROW(tarnGetLayoutForPipeline(reinterpret_cast<VkPipeline>(uintptr_t(0x1234))),
                 std::runtime_error);
}

TEST_F(Pipelines, SceneVariantsBuildAgainstTheFramework) {
    initFramework(true);
    TexturedPipelineVariants variants{};
    captureOutput([&] { variants = createTexturedPipelineVariants(); });
    // The grid is indexed [wireframe][cull mode index], as F1 and F2 select.
    const VkPolygonMode polygonModes[] = {VK_POLYGON_MODE_FILL, VK_POLYGON_MODE_LINE};
    // The order of both arrays is the index order of the grid, so reordering the variants means
    // reordering these too. Together they give 2 x 3 = 6 combinations.
    const VkCullModeFlags cullModes[] = {VK_CULL_MODE_NONE, VK_CULL_MODE_BACK_BIT, VK_CULL_MODE_FRONT_BIT};
    for (size_t polygon = 0; polygon < 2; ++polygon) {
        for (size_t cull = 0; cull < 3; ++cull) {
            const auto& registry = tarn::state().configurationRegistry;
            // The registry keeps the configuration a pipeline was built from under the key of its
            // handle, so the state baked into a variant can be read back without drawing with it.
            const auto record = registry.find(tarn::handleKey(variants[polygon][cull]));
            ASSERT_NE(record, registry.end()) << polygon << " " << cull;
            EXPECT_EQ(record->second.config.polygonMode, polygonModes[polygon]) << polygon << " " << cull;
            EXPECT_EQ(record->second.config.cullMode, cullModes[cull]) << polygon << " " << cull;
            // The registry holds resolved paths, whose leading part depends on where the project
            // lies; only the end is compared.
            EXPECT_TRUE(record->second.vertexShader.ends_with("/assets/shaders/texture.vert"));
            EXPECT_TRUE(record->second.fragmentShader.ends_with("/assets/shaders/texture.frag"));
        }
    }
    destroyTexturedPipelineVariants(variants);
}

TEST_F(Pipelines, DestroyingAPipelineTheRegistryNeverSawStillDestroysIt) {
    initFramework();
    writeFile(fragmentPath, fragmentSource);
    VkPipeline registered = VK_NULL_HANDLE;
    VkPipeline unregistered = VK_NULL_HANDLE;
    captureOutput([&] {
        registered = tarnCreateGraphicsPipeline(config());
        // constructPipeline builds without entering the result in the registry, unlike
        // tarnCreateGraphicsPipeline, and so yields a live pipeline that a reload does not know.
        unregistered = tarn::constructPipeline(config(), false);
    });
    ASSERT_NE(unregistered, VK_NULL_HANDLE);
    tarnDestroyGraphicsPipeline(unregistered); // the validation layer would report it if it were left alive
    // A count of 1 shows two things: the unregistered pipeline never entered the registry, and
    // destroying it left the registered one in place.
    const std::string reload = captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_NE(reload.find("About to hot-reload 1 known graphics pipelines..."), std::string::npos);
    tarnDestroyRetiredPipelines();
    tarnDestroyGraphicsPipeline(registered);
}

TEST_F(Pipelines, BindingDrawsWithTheNewestBuild) {
    initFramework();
    writeFile(fragmentPath, constantColourShader("1, 0, 0, 1"));
    VkPipeline pipeline = VK_NULL_HANDLE;
    captureOutput([&] { pipeline = tarnCreateGraphicsPipeline(config()); });
    // The centre pixel is read in both draws, away from the edges of the square.
    const uint32_t x = fixtureWidth / 2;
    const uint32_t y = fixtureHeight / 2;
    EXPECT_EQ(drawSquares({{pipeline, 0.5f}}, false).pixel(x, y), (std::array<uint8_t, 3>{255, 0, 0}));
    writeFile(fragmentPath, constantColourShader("0, 0, 1, 1"));
    captureOutput([] { tarnHotReloadPipelines(); });
    // The same handle as in the first draw is passed again. The pixel turning from red to blue
    // therefore shows that binding looks up the newest build, and that the caller has no handle to
    // swap after a reload.
    EXPECT_EQ(drawSquares({{pipeline, 0.5f}}, false).pixel(x, y), (std::array<uint8_t, 3>{0, 0, 255}));
    tarnDestroyRetiredPipelines();
    tarnDestroyGraphicsPipeline(pipeline);
}

namespace {

// Relative to the working directory, as are the assets/shaders paths used further down, so the
// tests have to run from the project's root.
const std::string hostileDirectory = "tests/data/hostile-shaders/";
const std::string fittingDirectory = "tests/data/fitting-shaders/";

// One file per kind of shader mistake, named <case>.<shipped shader it replaces>, with what the refusal says
// after "Shader [<file>] ". Each of them, built without the check, makes the validation layer report an
// error at pipeline creation or at the first draw, or crashes the driver.
const struct HostileShader {
    // The part after the first dot names the shipped shader, which decides both the stage the file
    // is compiled for and the slot it takes in the scene's SPIR-V.
    const char* file;
    // A message may stop early, as those ending in "previous stage [" do, because what follows is
    // a path that differs between the start-up check and a reload. Sizes are spelled out: 4800000
    // bytes are 100000 particles of 48 bytes, and the refused block of 4800048 is one record
    // larger.
    const char* message;
} hostileShaders[] = {
    {"push-constant-block.texture.frag",
     "uses push constants at bytes 0 to 16, which no push-constant range of its pipeline layout covers for "
     "this stage"},
    {"push-constant-compute.particle.comp",
     "uses push constants at bytes 0 to 4, which no push-constant range of its pipeline layout covers"},
    {"sampler-array.texture.frag",
     "uses set 0, binding 3 (combined image sampler) as an array of 2, where its pipeline layout has 1 "
     "descriptor(s)"},
    {"uniform-block-too-large.texture.vert", "uses set 0, binding 1 (uniform buffer) as block "
                                             "[DirectionalLightBlock] of 48 bytes, larger than the 32 "
                                             "bytes the program binds there"},
    {"storage-block-too-large.particle.comp",
     "uses set 0, binding 5 (storage buffer) as block [Particles] of 4800048 bytes, larger than the 4800000 "
     "bytes the program binds there"},
    {"uniform-block-array.texture.frag",
     "uses set 0, binding 1 (uniform buffer) as an array of 2, where its pipeline layout has 1"},
    {"binding-missing.texture.frag",
     "uses set 0, binding 9 (uniform buffer), which its pipeline layout does not have"},
    {"binding-never-written.texture.frag",
     "uses set 0, binding 5 (storage buffer), which its pipeline layout has but the program never writes a "
     "descriptor for"},
    {"second-set.texture.frag",
     "uses set 1, binding 0 (uniform buffer), which its pipeline layout does not have"},
    {"subpass-input.texture.frag",
     "uses set 0, binding 6 (input attachment), which its pipeline layout does not have"},
    {"storage-buffer-for-sampler.texture.frag", "uses set 0, binding 3 (storage buffer), which its pipeline "
                                                "layout declares as a combined image sampler"},
    {"texel-buffer-for-sampler.texture.frag",
     "uses set 0, binding 3 (uniform texel buffer), which its pipeline layout declares as a combined image "
     "sampler"},
    {"storage-image-for-sampler.texture.frag",
     "uses set 0, binding 3 (storage image), which its pipeline layout declares as a combined image sampler"},
    {"sampler-in-vertex-stage.texture.vert",
     "uses set 0, binding 3 (combined image sampler), which its pipeline layout does not make visible to "
     "this stage"},
    {"shadow-sampler.texture.frag",
     "uses set 0, binding 3 (combined image sampler) as a shadow (depth-comparison) sampler"},
    {"integer-sampler.texture.frag",
     "uses set 0, binding 3 (combined image sampler) as an image of int texels"},
    {"volume-sampler.texture.frag", "uses set 0, binding 3 (combined image sampler) as a 3D image"},
    {"array-sampler.texture.frag", "uses set 0, binding 3 (combined image sampler) as an array image"},
    {"integer-vertex-input.texture.vert",
     "reads vertex input location 2 ('inTexCoord', int), which its pipeline's vertex input state feeds with "
     "float values"},
    {"matrix-vertex-input.texture.vert",
     "reads vertex input location 3 ('inTexCoord', float), which its pipeline's vertex input state does not "
     "feed"},
    {"vertex-input-not-fed.texture.vert", "reads vertex input location 3 ('inExtra', float), which its "
                                          "pipeline's vertex input state does not feed"},
    {"stage-type-mismatch.texture.frag",
     "reads input location 5, component 1 ('haze'), which the previous stage ["},
    {"input-not-written.texture.frag", "reads input location 12 ('extra'), which the previous stage ["},
    {"evaluation-input-wider.water.tese",
     "reads input location 1, component 3 ('evaluationNormal'), which the previous stage ["},
    {"particle-colour-integer.textureParticle.frag",
     "reads input location 0 ('particleColor') as int, which the previous stage ["},
    {"point-size-unwritten.textureParticle.vert",
     "does not write gl_PointSize, which the points its pipeline draws take their size from"},
    {"second-fragment-output.texture.frag",
     "writes fragment output location 1 ('outGlow'), but its subpass has 1 colour attachment(s)"},
    {"integer-fragment-output.texture.frag",
     "writes fragment output location 0 ('outColor') as int, but that colour attachment holds float values"},
    {"clip-distance.texture.vert", "needs capability ClipDistance, whose device feature is not enabled"},
    {"cull-distance.texture.vert", "needs capability CullDistance, whose device feature is not enabled"},
    {"double-arithmetic.texture.frag", "needs capability Float64, whose device feature is not enabled"},
    {"int64-arithmetic.texture.frag", "needs capability Int64, whose device feature is not enabled"},
    {"sample-rate-shading.texture.frag",
     "needs capability SampleRateShading, whose device feature is not enabled"},
    {"int8-arithmetic.texture.frag",
     "needs capability Int8, which needs a device feature or extension that is not enabled"},
    {"vertex-outputs-beyond-limit.texture.vert",
     "writes 160 components, beyond the device's limit maxVertexOutputComponents"},
    {"patch-beyond-limit.water.tesc",
     "makes patches of 64 vertices, outside the device's limit maxTessellationPatchSize"},
    {"local-size-beyond-limits.particle.comp",
     "declares a local size of 2048 invocations, beyond the device's limit maxComputeWorkGroupInvocations"},
    {"local-size-one.particle.comp",
     "declares local_size_x = 1, so 100000 invocations need 100000 workgroups, beyond the device's limit "
     "maxComputeWorkGroupCount[0]"},
    {"shared-memory-beyond-limit.particle.comp",
     "declares 1048576 bytes of shared variables, beyond the device's limit maxComputeSharedMemorySize"},
};

// The shipped shader a case file replaces: what follows the case name.
std::string replacedShader(const std::string& caseFile) {
    // Splits at the first dot: "sampler-array.texture.frag" gives "texture.frag". A case name
    // therefore cannot contain a dot itself. Without any dot, npos + 1 wraps to 0 and the whole
    // name comes back.
    return caseFile.substr(caseFile.find('.') + 1);
}

// Messages and paths contain dots, brackets and parentheses, as in "maxComputeWorkGroupCount[0]",
// which a regex would read as operators. In the replacement, $& stands for the matched character,
// so each special one comes out with a backslash before it.
std::string escapedForRegex(const std::string& text) {
    // Static, so the pattern is compiled once and not again for each of the many messages matched.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Whether `text` says, as compilers do, that the shader `file` `message`s, at a line of it:
// "file:LINE: error: the shader <message>" (the line may be missing where `lineKnown` is false).
bool saysProblem(const std::string& text, const std::string& file, const std::string& message,
                 bool lineKnown = true) {
    const std::string line = lineKnown ? ":[1-9][0-9]*" : "(:[1-9][0-9]*)?";
    // A search rather than a full match: text may come before the file, such as an "ERROR:" prefix
    // in captured output, and the message may go on after the part given.
    return std::regex_search(
        text, std::regex(escapedForRegex(file) + line + ": error: the shader " + escapedForRegex(message)));
}

size_t sceneShaderIndex(const std::string& shaderName) {
    for (size_t i = 0; i < sceneShaderFiles.size(); ++i) {
        // The slash makes the comparison cover the whole file name, so a shader whose longer name
        // merely ends the same way is not taken for this one.
        if (std::string(sceneShaderFiles[i].path).ends_with("/" + shaderName)) {
            return i;
        }
    }
    // Records a failure without leaving the function. Index 0 is returned so that callers still
    // have a valid slot, and the test is already marked as failed by then.
    ADD_FAILURE() << "no scene shader " << shaderName;
    return 0;
}

// The nine shipped shaders' SPIR-V, compiled once.
const std::array<std::vector<uint32_t>, 9>& shippedSceneSpirv() {
    // The static local is filled by the lambda on the first call and shared by the tests that
    // follow in this process. It is handed out as a const reference, so a test that wants to
    // change a shader works on a copy.
    static const std::array<std::vector<uint32_t>, 9> spirv = [] {
        std::array<std::vector<uint32_t>, 9> words;
        for (size_t i = 0; i < sceneShaderFiles.size(); ++i) {
            const std::string path = sceneShaderFiles[i].path;
            // Includes are expanded before compiling, with the file's path telling where they are
            // looked up. The order follows sceneShaderFiles, so an index found there also picks
            // the matching SPIR-V.
            words[i] =
                compileGlslToSpirv(withShaderIncludes(readFile(path), path), path, sceneShaderFiles[i].stage);
        }
        return words;
    }();
    return spirv;
}

// The scene's SPIR-V with one shipped shader replaced by the case file in `directory`.
std::array<std::vector<uint32_t>, 9> sceneSpirvWith(const std::string& directory,
                                                    const std::string& caseFile) {
    // A copy, so that replacing one entry leaves the shared set as shipped for the next case.
    std::array<std::vector<uint32_t>, 9> spirv = shippedSceneSpirv();
    const size_t index = sceneShaderIndex(replacedShader(caseFile));
    // The case file goes to the compiler without the withShaderIncludes step the shipped shaders
    // get, so it should spell out its declarations itself. The stage comes from the shader it
    // replaces.
    spirv[index] =
        compileGlslToSpirv(readFile(directory + caseFile), caseFile, sceneShaderFiles[index].stage);
    return spirv;
}

} // namespace

TEST_F(Pipelines, ShaderMistakesAreRefusedAtStartUpNamingTheFileAndTheCause) {
    initFramework(true);
    const TarnDeviceAllowance device = tarnDeviceAllowance();
    const VkFormat colorFormat = context.swapchainFormat;
    // The unchanged shaders must pass first. Otherwise a refusal in the loop below might come from
    // a shipped shader and not from the case file that was swapped in.
    captureOutput([&] { EXPECT_EQ(checkSceneShaders(shippedSceneSpirv(), colorFormat, device), ""); });
    for (const HostileShader& hostile : hostileShaders) {
        std::string problem;
        captureOutput([&] {
            problem = checkSceneShaders(sceneSpirvWith(hostileDirectory, hostile.file), colorFormat, device);
        });
        const std::string file = sceneShaderFiles[sceneShaderIndex(replacedShader(hostile.file))].path;
        // Compiled from the case file but checked under the shipped file's name, whose text the check reads
        // for the declaration's line: the line cannot be told here.
        EXPECT_TRUE(saysProblem(problem, file, hostile.message, false)) << hostile.file << ": " << problem;
        // rfind with position 0 only matches at the very start, so the report has to open with the
        // replaced file and not with a complaint about another shader of the set.
        EXPECT_EQ(problem.rfind(file + ":", 0), 0u) << problem;
    }
    // Start-up stops on the first of them, before any layout or pipeline exists.
    ScenePipelines pipelines;
    // One hostile shader is enough to stop creation. The null render pass in the call below is
    // never reached, because the check runs before any pipeline is built.
    pipelines.shaderSpirv = sceneSpirvWith(hostileDirectory, "subpass-input.texture.frag");
    const std::string message =
        fatalMessage([&] { createScenePipelines(context.device, VK_NULL_HANDLE, colorFormat, pipelines); });
    EXPECT_TRUE(saysProblem(
        message, "assets/shaders/texture.frag",
        "uses set 0, binding 6 (input attachment), which its pipeline layout does not have", false))
        << message;
    EXPECT_EQ(pipelines.objectPipelineLayout, VK_NULL_HANDLE);
}

// A shader whose SPIR-V would keep the driver compiling for minutes is refused before it gets there.
TEST_F(Pipelines, AShaderTooLargeForTheDriverIsRefused) {
    initFramework(true);
    std::string source = "#version 450\nlayout(location = 5) in float haze;\nlayout(location = 0) out vec4 "
                         "outColor;\nvoid main() {\n    float x = haze";
    // Builds one long sum: 20000 terms with a multiply and an add each come to about 40000
    // operations, past the bound of 32768 instructions. The constants vary so that the terms are
    // not plain repeats of one another.
    for (int i = 0; i < 20000; ++i) {
        source += " + haze * 1." + std::to_string(i);
    }
    source += ";\n    outColor = vec4(x);\n}\n";
    std::array<std::vector<uint32_t>, 9> spirv = shippedSceneSpirv();
    spirv[sceneShaderIndex("texture.frag")] =
        compileGlslToSpirv(source, "long.frag", VK_SHADER_STAGE_FRAGMENT_BIT);
    std::string problem;
    captureOutput(
        [&] { problem = checkSceneShaders(spirv, context.swapchainFormat, tarnDeviceAllowance()); });
    // The size is a property of the whole shader, so the report goes from the file name straight
    // to "error" with no line number between them.
    EXPECT_EQ(problem.rfind("assets/shaders/texture.frag: error: the shader compiles to ", 0), 0u) << problem;
    EXPECT_NE(problem.find(" SPIR-V instructions, more than the 32768 a shader may have here"),
              std::string::npos);
}

namespace {
// particle.comp's interface with a body of the given shape, so that the shape alone decides.
std::string computeShape(const std::string& functions, const std::string& body) {
    // The block P holds three vec4, 48 bytes, and the local size is 256, so the shape fits the
    // particle layout and dispatch. `functions` lands at file scope before main; `body` runs
    // inside main and can use the index i and the buffer b.
    return "#version 450\nlayout(local_size_x = 256) in;\n"
           "layout(std140, binding = 0) uniform U { mat4 m; } u;\n"
           "struct P { vec4 a; vec4 b; vec4 c; };\n"
           "layout(std430, binding = 5) buffer B { P p[]; } b;\n" +
           functions + "void main() {\n    uint i = gl_GlobalInvocationID.x;\n" + body + "}\n";
}

// Each function calls the one before once (`calls` 1) or twice (2): a chain or a doubling tree.
std::string callShape(int functions, int calls) {
    // With calls 1, f(n) holds one copy of each earlier function. With calls 2, inlining doubles
    // at every level: 10 functions end in 2^9 = 512 copies of f0, and 14 functions in 2^13 = 8192.
    std::string text = "float f0(float x) { return x * 1.0001 + 0.0001; }\n";
    for (int n = 1; n < functions; ++n) {
        const std::string previous = "f" + std::to_string(n - 1);
        text += "float f" + std::to_string(n) + "(float x) { return " + previous + "(x) * 1.0001" +
                (calls == 2 ? " + " + previous + "(x + 1.0)" : std::string(" + 0.0001")) + "; }\n";
    }
    // main calls only the last function, which reaches the others in turn. The value comes from
    // the buffer and goes back to it, so the calls cannot be dropped as unused.
    return computeShape(text, "    b.p[i].a.x = f" + std::to_string(functions - 1) + "(b.p[i].a.x);\n");
}

std::string arrayShape(const char* where, int floats) {
    const std::string declaration = "float a[" + std::to_string(floats) + "];\n";
    // The array is written in a loop and then read at an index taken from the buffer. That index
    // is known only at run time, so the array has to exist in full and cannot be reduced to a few
    // constants.
    const std::string use =
        "    for (int k = 0; k < " + std::to_string(floats) +
        "; ++k) { a[k] = b.p[i].a.x * float(k); }\n    b.p[i].a.y = a[int(b.p[i].a.z)];\n";
    // The same declaration is placed at file scope for "private" and inside main for anything
    // else, so both storage classes are measured with identical code.
    return std::string(where) == "private" ? computeShape(declaration, use)
                                           : computeShape("", "    " + declaration + use);
}
} // namespace

// Shapes under the instruction cap that the driver compiles for seconds to minutes, with gigabytes, are
// refused before it sees them; their neighbours below the bounds pass.
TEST_F(Pipelines, ShapesTheDriverCompilesSlowlyAreRefused) {
    initFramework(true);
    // Cases lie on both sides of the bounds, so a bound that moved too far either way fails here.
    // For arrays, 1,024 floats are 4096 bytes and pass, while 4,096 floats are 16384 bytes and are
    // refused.
    const struct {
        const char* name;
        std::string source;
        const char* refusal; // "" where it passes
    } cases[] = {
        {"a chain of 1,000 functions", callShape(1000, 1), "to inline, more than the 131072 allowed here"},
        {"a chain of 300 functions", callShape(300, 1), "to inline, more than the 131072 allowed here"},
        {"a chain of 100 functions", callShape(100, 1), ""},
        {"a call tree 14 deep", callShape(14, 2), "to inline, more than the 131072 allowed here"},
        {"a call tree 10 deep", callShape(10, 2), ""},
        {"a local array of 100,000 floats", arrayShape("local", 100000),
         "bytes of variables for each invocation"},
        {"a private array of 4,096 floats", arrayShape("private", 4096),
         "bytes of variables for each invocation"},
        {"a local array of 1,024 floats", arrayShape("local", 1024), ""},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that the eight other shaders are as shipped and the
        // compute shape alone decides the verdict.
        std::array<std::vector<uint32_t>, 9> spirv = shippedSceneSpirv();
        captureOutput([&] {
            spirv[sceneShaderIndex("particle.comp")] =
                compileGlslToSpirv(c.source, "shape.comp", VK_SHADER_STAGE_COMPUTE_BIT);
        });
        const std::string problem = checkSceneShaders(spirv, context.swapchainFormat, tarnDeviceAllowance());
        // An empty refusal marks a shape that must pass, and then the report has to be empty as a
        // whole. Searching for an empty string would match any report and prove nothing.
        if (std::string(c.refusal).empty()) {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_EQ(problem.rfind("assets/shaders/particle.comp", 0), 0u) << c.name << ": " << problem;
            EXPECT_NE(problem.find(c.refusal), std::string::npos) << c.name << ": " << problem;
        }
    }
}

// A loop the shader asks to unroll is handed to the driver without the hint, and is otherwise the same.
TEST_F(Pipelines, ForcedUnrollingIsTakenOut) {
    initFramework(true);
    const std::string source =
        computeShape("#extension GL_EXT_control_flow_attributes : enable\n",
                     "    float a = b.p[i].a.x;\n"
                     "    [[unroll]] for (int k = 0; k < 5000; ++k) { a = a * 1.0001 + 1.0; }\n"
                     "    b.p[i].a.x = a;\n");
    std::vector<uint32_t> spirv;
    captureOutput([&] { spirv = compileGlslToSpirv(source, "unroll.comp", VK_SHADER_STAGE_COMPUTE_BIT); });
    // Walks the SPIR-V words. After the five-word header, each instruction's first word holds its
    // length in words in the upper 16 bits and its opcode in the lower 16. The loop control is the
    // fourth word of OpLoopMerge, after the merge block and the continue target. A length of 0
    // ends the walk, since the index would no longer advance.
    const auto loopControls = [](const std::vector<uint32_t>& words) {
        std::vector<uint32_t> controls;
        for (size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16) {
            if ((words[i] & 0xFFFF) == 246) { // OpLoopMerge
                controls.push_back(words[i + 3]);
            }
        }
        return controls;
    };
    // Comparing with a one-element list checks two things at once: the shader has exactly one
    // loop, and its control holds only the unroll bit. Without this the later comparison could
    // pass on a shader that never asked.
    ASSERT_EQ(loopControls(spirv), std::vector<uint32_t>{1u}) << "the shader asks to unroll";
    const std::vector<uint32_t> handedOver = tarnWithoutForcedUnrolling(spirv);
    EXPECT_EQ(loopControls(handedOver), std::vector<uint32_t>{0u});
    ASSERT_EQ(handedOver.size(), spirv.size());
    size_t differing = 0;
    for (size_t i = 0; i < spirv.size(); ++i) {
        // Counts the words that differ. Exactly one, the loop control going from 1 to 0, means the
        // rest of the module reaches the driver unchanged.
        differing += spirv[i] != handedOver[i] ? 1 : 0;
    }
    EXPECT_EQ(differing, 1u);
}

TEST_F(Pipelines, ShadersThatFitPass) {
    initFramework(true);
    // These are the counterpart of the hostile cases: they depart from the shipped shaders in ways
    // the layout, the vertex input and the dispatch can still serve, and guard against a check
    // that refuses too much.
    for (const char* file :
         {"unused-binding.texture.frag", "wider-vertex-input.texture.vert", "local-size-64.particle.comp",
          "separate-image-and-sampler.texture.frag", "particles-before-the-camera.particle.comp"}) {
        captureOutput([&] {
            EXPECT_EQ(checkSceneShaders(sceneSpirvWith(fittingDirectory, file), context.swapchainFormat,
                                        tarnDeviceAllowance()),
                      "")
                << file;
        });
    }
}

TEST_F(Pipelines, AChangedDeviceAllowanceChangesTheVerdict) {
    initFramework(true);
    // A local copy is edited, and the real device stays as it was created. That works because
    // checkSceneShaders judges SPIR-V against the values it is given and no pipeline is built from
    // these shaders. The edits add up through the test.
    TarnDeviceAllowance device = tarnDeviceAllowance();
    // The same shaders pass with the feature enabled, or within a larger limit.
    device.enabledFeatures.shaderFloat64 = VK_TRUE;
    captureOutput([&] {
        EXPECT_EQ(checkSceneShaders(sceneSpirvWith(hostileDirectory, "double-arithmetic.texture.frag"),
                                    context.swapchainFormat, device),
                  "");
    });
    // Raised to exactly what the shader needs: 100000 invocations at a local size of 1 take 100000
    // workgroups. The limit itself is therefore still allowed.
    device.limits.maxComputeWorkGroupCount[0] = 100000;
    captureOutput([&] {
        EXPECT_EQ(checkSceneShaders(sceneSpirvWith(hostileDirectory, "local-size-one.particle.comp"),
                                    context.swapchainFormat, device),
                  "");
    });
    // A device with smaller workgroups refuses the shipped simulation.
    device.limits.maxComputeWorkGroupSize[0] = 128;
    captureOutput([&] {
        EXPECT_TRUE(saysProblem(checkSceneShaders(shippedSceneSpirv(), context.swapchainFormat, device),
                                "assets/shaders/particle.comp",
                                "declares local_size_x = 256, outside the device's limit "
                                "maxComputeWorkGroupSize[0] (1 to 128)"));
    });
    // Without the tessellation feature the water's stages are refused.
    device.enabledFeatures.tessellationShader = VK_FALSE;
    captureOutput([&] {
        EXPECT_EQ(checkSceneShaders(shippedSceneSpirv(), context.swapchainFormat, device),
                  "assets/shaders/water.tesc: error: the shader needs capability Tessellation, whose device "
                  "feature is not enabled");
    });
}

TEST_F(Pipelines, TheParticleDispatchFollowsTheComputeShadersLocalSize) {
    initFramework(true);
    const VkDevice device = context.device;
    const TarnSwapchainConfig config = describeSwapchain(context, context.swapchainExtent, depthImage, true);
    CustomRenderPass pass;
    // Pipelines are really built here, so unlike in the checks above a valid render pass is
    // needed. Both cases share it.
    captureOutput([&] { pass = createCustomRenderPass(device, config); });
    const struct {
        std::array<std::vector<uint32_t>, 9> spirv;
        uint32_t localSize;
    } cases[] = {{shippedSceneSpirv(), 256},
                 {sceneSpirvWith(fittingDirectory, "local-size-64.particle.comp"), 64}};
    for (const auto& c : cases) {
        ScenePipelines pipelines;
        pipelines.shaderSpirv = c.spirv;
        // createScenePipelines takes the modules ready-made, at the same indices as the SPIR-V
        // they come from; leaving one out would hand it a null module.
        for (size_t i = 0; i < c.spirv.size(); ++i) {
            // codeSize is given in bytes, hence the word count times four.
            const VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0,
                                                c.spirv[i].size() * sizeof(uint32_t), c.spirv[i].data()};
            ASSERT_EQ(vkCreateShaderModule(device, &info, nullptr, &pipelines.shaderModules[i]), VK_SUCCESS);
        }
        captureOutput(
            [&] { createScenePipelines(device, pass.renderPass, context.swapchainFormat, pipelines); });
        // Covering 100000 particles takes 391 groups of 256 (390.6 rounded up) or 1563 groups of
        // 64 (1562.5 rounded up). A count kept from the other local size would leave particles out
        // or run past them.
        EXPECT_EQ(pipelines.particleWorkgroupCount, particleWorkgroupCount(c.localSize));
        // Released for each case, since the next round creates its own objects in a new
        // ScenePipelines. The set layout is destroyed by itself; the two calls after it take the
        // pipelines with their modules, and then the layouts.
        vkDestroyDescriptorSetLayout(device, pipelines.particleDescriptorSetLayout, nullptr);
        destroyScenePipelinesAndModules(device, pipelines);
        destroyScenePipelineLayouts(device, pipelines);
    }
    // Framebuffers go before the render pass they were made for, and both go only after the last
    // case has finished building pipelines against that pass.
    destroyCustomFramebuffers(device, pass);
    vkDestroyRenderPass(device, pass.renderPass, nullptr);
}

TEST_F(Pipelines, ShaderMistakesAreRefusedOnReloadAndTheBuildStays) {
    initFramework(true);
    const std::string shippedVertex = readFile("assets/shaders/texture.vert");
    const std::string shippedFragment = readFile("assets/shaders/texture.frag");
    writeFile(vertexPath, shippedVertex);
    writeFile(fragmentPath, shippedFragment);
    const std::filesystem::path folder = std::filesystem::path(vertexPath).parent_path();
    // The shaders are copied to a temporary folder, so the header they share has to lie beside
    // them for their include to be found.
    writeFile(folder / "objectUniforms.glsl", readFile("assets/shaders/objectUniforms.glsl"));
    const MeshVertexInput mesh = meshVertexInput();
    TarnGraphicsPipelineConfig textured;
    textured.vertexShaderPath = vertexPath.c_str();
    textured.fragmentShaderPath = fragmentPath.c_str();
    textured.vertexBindings.assign(mesh.bindings.begin(), mesh.bindings.end());
    textured.vertexAttributes.assign(mesh.attributes.begin(), mesh.attributes.end());
    // These three settings are what the check compares a shader with: which bindings exist and for
    // which stages, which of them never get a descriptor, and how many bytes are bound to each
    // buffer. Without them, the refusals about missing bindings, unwritten descriptors and blocks
    // that are too large could not be told.
    textured.descriptorBindings = objectSetLayoutBindings();
    textured.bindingsNeverWritten = {objectStorageBinding}; // as the program's variants
    textured.boundBufferBytes = objectBoundBufferBytes();
    VkPipeline pipeline = VK_NULL_HANDLE;
    captureOutput([&] { pipeline = tarnCreateGraphicsPipeline(textured); });
    const VkPipeline before = tarnResolvePipeline(pipeline);
    // Counts the cases actually tried, because the loop skips the others. The check after the loop
    // keeps the test from passing with nearly everything skipped, for example after the case files
    // were renamed.
    int reloaded = 0;
    for (const HostileShader& hostile : hostileShaders) {
        const std::string shader = replacedShader(hostile.file);
        if (shader != "texture.vert" && shader != "texture.frag") {
            continue; // the framework's pipelines are built from these two
        }
        // Only the file the case replaces is overwritten. Its partner keeps the shipped text, so
        // the mistake under test is the only one in the pair.
        const std::string& path = shader == "texture.vert" ? vertexPath : fragmentPath;
        writeFile(path, readFile(hostileDirectory + hostile.file));
        const std::string output = captureOutput([] { tarnHotReloadPipelines(); });
        // A problem with a declaration names its line; one with the shader as a whole (a capability, a limit)
        // names the file alone.
        const std::string message = hostile.message;
        // Decides whether a line number is required. "uses set 0, binding 3" points at a
        // declaration, whereas "writes 160 components" and "does not write gl_PointSize" concern
        // the whole shader; that is why the third prefix is the longer "writes fragment output"
        // and not just "writes ".
        const bool declared = message.starts_with("uses ") || message.starts_with("reads ") ||
                              message.starts_with("writes fragment output");
        EXPECT_TRUE(saysProblem(output, path, hostile.message, declared)) << hostile.file << "\n" << output;
        EXPECT_EQ(tarnResolvePipeline(pipeline), before) << hostile.file;
        // Puts the shipped text back so that the next case, which may replace the other file, does
        // not meet this one's mistake as well.
        writeFile(path, shader == "texture.vert" ? shippedVertex : shippedFragment);
        ++reloaded;
    }
    EXPECT_GE(reloaded, 20);
    // A shader that fits replaces the build.
    writeFile(fragmentPath, readFile(fittingDirectory + "unused-binding.texture.frag"));
    // The fragment file now holds a fitting variant and the vertex file is back to its shipped
    // text, so this reload goes through. It also shows that the many refusals before it did not
    // block the pipeline from being replaced.
    captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_NE(tarnResolvePipeline(pipeline), before);
    tarnDestroyRetiredPipelines();
    tarnDestroyGraphicsPipeline(pipeline);
}

TEST_F(Pipelines, AReloadWhoseShadersDoNotFitIsRefusedAndTheBuildStays) {
    initFramework();
    writeFile(fragmentPath, fragmentSource);
    VkPipeline pipeline = VK_NULL_HANDLE;
    captureOutput([&] { pipeline = tarnCreateGraphicsPipeline(config()); });
    const VkPipeline before = tarnResolvePipeline(pipeline);
    // Each case breaks one agreement: a binding the layout lacks, a vertex input that is not fed,
    // and a fragment input the vertex shader does not write. The line numbers in the messages are
    // those of the declarations at fault, counted from the #version line as 1.
    const struct {
        const char* vertex;
        const char* fragment;
        std::string message;
    } cases[] = {
        {vertexSource,
         "#version 450\nlayout(set = 0, binding = 9) uniform B { vec4 v; } b;\n"
         "layout(location = 0) out vec4 c;\nvoid main() { c = b.v; }\n",
         fragmentPath + ":2: error: the shader uses set 0, binding 9 (uniform buffer), which its pipeline "
                        "layout does not have"},
        {"#version 450\nlayout(location = 0) in vec3 p;\nlayout(location = 3) in vec2 t;\n"
         "void main() { gl_Position = vec4(p + vec3(t, 0), 1); }\n",
         fragmentSource,
         vertexPath +
             ":3: error: the shader reads vertex input location 3 ('t', float), which its pipeline's "
             "vertex input state does not feed"},
        {vertexSource,
         "#version 450\nlayout(location = 4) in vec3 n;\nlayout(location = 0) out vec4 c;\n"
         "void main() { c = vec4(n, 1); }\n",
         fragmentPath + ":2: error: the shader reads input location 4 ('n'), which the previous stage [" +
             vertexPath + "] does not write"},
    };
    for (const auto& c : cases) {
        // Both files are written in every round, since a case may differ from the previous one in
        // either of them.
        writeFile(vertexPath, c.vertex);
        writeFile(fragmentPath, c.fragment);
        const std::string output = captureOutput([] { tarnHotReloadPipelines(); });
        EXPECT_NE(output.find("ERROR:   " + c.message), std::string::npos) << output;
        EXPECT_EQ(tarnResolvePipeline(pipeline), before);
    }
    // No reload succeeded, so the pipeline was never replaced and no retired builds have to be
    // destroyed first.
    tarnDestroyGraphicsPipeline(pipeline);
}

// What a participant's part in a unit did, for the tests of units.
struct ParticipantCalls {
    // Totals over all the reloads a participant has been through. They are not reset between
    // phases of a test, so later expectations include earlier calls.
    int prepared = 0, committed = 0, discarded = 0, settled = 0, reverted = 0;
    // What the build step returns: empty for success, otherwise the reason the participant's unit
    // is refused. It is read when the build runs, so a test can change it between reloads.
    std::string failure;
};

TarnReloadParticipant countingParticipant(std::vector<std::vector<std::string>> files,
                                          ParticipantCalls& calls, size_t replaces) {
    // `calls` is held by reference in the callbacks and has to outlive the reloads the participant
    // takes part in. `replaces` is copied, and commit reports it as the number of pipelines it put
    // in use.
    TarnReloadParticipant participant;
    participant.pipelineFiles = std::move(files);
    // begin runs once per reload and returns a fresh set of callbacks. build makes the new
    // pipelines, then either commit or discard follows; after a commit, settle lets the replaced
    // builds go and revert brings them back.
    participant.begin = [&calls, replaces](const TarnReloadScope&) {
        TarnParticipantBuild build;
        build.build = [&calls] {
            ++calls.prepared;
            return calls.failure;
        };
        build.commit = [&calls, replaces] {
            ++calls.committed;
            return replaces;
        };
        build.discard = [&calls] { ++calls.discarded; };
        build.settle = [&calls] { ++calls.settled; };
        build.revert = [&calls] { ++calls.reverted; };
        return build;
    };
    return participant;
}

// A reload goes in use unit by unit: pipelines that share a file go together or not at all, and a unit that
// fails keeps its builds without holding back another.
TEST_F(Pipelines, AReloadGoesInUseUnitByUnit) {
    initFramework();
    writeFile(fragmentPath, fragmentSource);
    const std::string memoryShader = constantColourShader("0, 1, 0, 1");
    VkPipeline fromFiles = VK_NULL_HANDLE;
    VkPipeline fromMemory = VK_NULL_HANDLE;
    captureOutput([&] {
        fromFiles = tarnCreateGraphicsPipeline(config());
        // Built from source held in memory, so it has no file in common with the first pipeline
        // and forms a unit of its own.
        fromMemory = tarnCreateGraphicsPipeline(squarePipelineConfig(memoryShader), true);
    });
    // One participant shares the fragment file; another is built from files of its own.
    ParticipantCalls sharing;
    ParticipantCalls apart;
    const std::string otherFile = (directory.path / "other.comp").string();
    // Three units result: the file pipeline with `sharing`, joined by the fragment file; the
    // memory pipeline; and `apart`. The numbers 4 and 1 are chosen to differ so that the totals
    // show whose pipelines were counted.
    tarnAddReloadParticipant(countingParticipant({{fragmentPath}}, sharing, 4));
    tarnAddReloadParticipant(countingParticipant({{otherFile}}, apart, 1));
    const auto inUse = [&] {
        return std::make_pair(tarnResolvePipeline(fromFiles), tarnResolvePipeline(fromMemory));
    };
    const auto before = inUse();

    // A broken file: its unit keeps its builds, the participant sharing it is not even asked; the other
    // units go in use.
    writeFile(fragmentPath, "#version 450\nvoid main() { broken }\n");
    std::string output = captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_EQ(inUse().first, before.first);
    EXPECT_NE(inUse().second, before.second);
    // One refused unit makes the report a failure, even though the other two units went in use.
    EXPECT_FALSE(tarnLastReload().succeeded);
    ASSERT_EQ(tarnLastReload().refusals.size(), 1u);
    EXPECT_EQ(tarnLastReload().refusals[0].files, (std::vector<std::string>{vertexPath, fragmentPath}));
    EXPECT_EQ(tarnLastReload().failure, fragmentPath + ":2: error: 'broken' : undeclared identifier")
        << tarnLastReload().failure;
    EXPECT_NE(output.find("ERROR:   Hot reload refused, the pipelines built from " + vertexPath + ", " +
                          fragmentPath + " keep their previous build: see the error above"),
              std::string::npos)
        << output;
    // Each problem is said once: in the compile's block, not again in the refusal.
    size_t mentions = 0;
    for (size_t at = output.find("'broken'"); at != std::string::npos; at = output.find("'broken'", at + 1)) {
        ++mentions;
    }
    EXPECT_EQ(mentions, 1u) << output;
    // The sum covers the three steps at once: with the unit's shader already broken, building the
    // participant's share would be wasted work, and with nothing built there is nothing to
    // discard.
    EXPECT_EQ(sharing.prepared + sharing.committed + sharing.discarded, 0);
    EXPECT_EQ(apart.committed, 1);
    EXPECT_EQ(apart.settled, 1) << "without holding, what a commit replaced goes at once";
    EXPECT_EQ(tarnLastReload().pipelineCount, 2u); // the memory pipeline and the participant's
    tarnDestroyRetiredPipelines();

    // The participant that shares the file fails: the framework's new build of the same unit is dropped too.
    writeFile(fragmentPath, fragmentSource);
    // The files are whole again, so the failure can come only from the participant. Its text is
    // passed on unchanged as the report's failure.
    sharing.failure = "Failed to parse shader [water.tese]: ERROR: 0:3: broken";
    captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_EQ(inUse().first, before.first);
    EXPECT_EQ(tarnLastReload().failure, sharing.failure);
    // Still 1 after two reloads, which confirms that the first one never asked this participant to
    // build. Having built this time, it must also be told to discard.
    EXPECT_EQ(sharing.prepared, 1);
    EXPECT_EQ(sharing.discarded, 1);
    EXPECT_EQ(sharing.committed, 0);
    tarnDestroyRetiredPipelines();

    // Everything fits: all of them are replaced, and the report counts them.
    sharing.failure.clear();
    captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_NE(inUse().first, before.first);
    EXPECT_TRUE(tarnLastReload().succeeded);
    EXPECT_TRUE(tarnLastReload().refusals.empty());
    // One pipeline from files, one from memory, four from `sharing` and one from `apart`: 1 + 1 +
    // 4 + 1 = 7.
    EXPECT_EQ(tarnLastReload().pipelineCount, 7u);
    EXPECT_EQ(sharing.committed, 1);
    tarnDestroyRetiredPipelines();
    tarnDestroyGraphicsPipeline(fromFiles);
    tarnDestroyGraphicsPipeline(fromMemory);
}

// New builds can be tried before they go in use, refused one unit at a time, and held on probation: a revert
// puts the builds they replaced back, a settle lets those go.
TEST_F(Pipelines, AReloadsUnitsCanBeTriedRefusedHeldAndReverted) {
    initFramework();
    writeFile(fragmentPath, fragmentSource);
    VkPipeline fromFiles = VK_NULL_HANDLE;
    captureOutput([&] { fromFiles = tarnCreateGraphicsPipeline(config()); });
    ParticipantCalls apart;
    tarnAddReloadParticipant(countingParticipant({{(directory.path / "other.comp").string()}}, apart, 1));
    const VkPipeline original = tarnResolvePipeline(fromFiles);
    // The flag through which a newer reload could call off a build in progress. It stays false
    // here, so builds run to their end.
    const std::atomic<bool> current{false};
    // Does the first two of a reload's steps. The new builds exist afterwards but are not in use;
    // that is left to tarnEndReload, so the caller can inspect or refuse them first. The pointer
    // is kept because a held reload is settled or reverted through the same object.
    const auto builtReload = [&] {
        std::shared_ptr<TarnPendingReload> reload;
        captureOutput([&] {
            reload = tarnBeginReload(TarnReloadScope{});
            tarnBuildReload(*reload, current);
        });
        return reload;
    };

    // Refused by its trial: the unit's new build never goes in use; the other unit's does.
    std::shared_ptr<TarnPendingReload> reload = builtReload();
    const std::vector<TarnReloadUnit> units = tarnReloadUnits(*reload);
    // The pipeline and the participant have no file in common, hence two units, with the
    // pipeline's at index 0 and the participant's at 1.
    ASSERT_EQ(units.size(), 2u);
    EXPECT_TRUE(units[0].built && units[1].built);
    const VkPipeline candidate = tarnReloadCandidate(*reload, 0, fromFiles);
    EXPECT_NE(candidate, VK_NULL_HANDLE);
    EXPECT_EQ(tarnReloadCandidate(*reload, 1, fromFiles), VK_NULL_HANDLE) << "another unit's";
    // Refusals are matched to units by position: the single entry refuses unit 0, and unit 1,
    // which has none, goes in use.
    std::string output =
        captureOutput([&] { tarnEndReload(*reload, true, {"p.frag would take about 40 s a frame"}); });
    EXPECT_EQ(tarnResolvePipeline(fromFiles), original);
    EXPECT_EQ(tarnLastReload().failure, "p.frag would take about 40 s a frame");
    EXPECT_NE(output.find("keep their previous build: p.frag would take about 40 s a frame"),
              std::string::npos)
        << output;
    EXPECT_EQ(apart.committed, 1);
    tarnDestroyRetiredPipelines();

    // Held, then reverted: the first build is back, the new one is retired.
    reload = builtReload();
    // The last argument holds the reload: the new builds go in use, but the ones they replaced are
    // kept so that a revert is still possible.
    captureOutput([&] { tarnEndReload(*reload, true, {}, true); });
    const VkPipeline held = tarnResolvePipeline(fromFiles);
    EXPECT_NE(held, original);
    EXPECT_EQ(apart.settled, 1) << "the first, unheld reload's";
    // Read after the commit, so that the difference below is the revert's doing alone: the build
    // taken out of use joins the retired ones, since frames may still be using it.
    const size_t retiredBefore = tarnRetiredPipelineCount();
    output = captureOutput([&] { tarnRevertReload(*reload, "p.frag made a frame take 3.0 s"); });
    EXPECT_EQ(tarnResolvePipeline(fromFiles), original);
    EXPECT_EQ(tarnRetiredPipelineCount(), retiredBefore + 1);
    EXPECT_EQ(apart.reverted, 1);
    EXPECT_FALSE(tarnLastReload().succeeded);
    // A revert undoes the reload as a whole: both units are listed, although neither had failed to
    // build.
    EXPECT_EQ(tarnLastReload().refusals.size(), 2u);
    EXPECT_NE(output.find("ERROR:   Hot reload undone, the pipelines built from"), std::string::npos)
        << output;
    tarnDestroyRetiredPipelines();

    // Held, then settled: the new build stays, the one it replaced goes.
    reload = builtReload();
    captureOutput([&] { tarnEndReload(*reload, true, {}, true); });
    const VkPipeline settled = tarnResolvePipeline(fromFiles);
    // Gives up the replaced builds, after which this reload can no longer be undone.
    tarnSettleReload(*reload);
    EXPECT_EQ(tarnResolvePipeline(fromFiles), settled);
    // One from the first reload, settled at once because it was not held, and one from this call.
    // The reverted reload added none.
    EXPECT_EQ(apart.settled, 2);
    tarnRevertReload(*reload, "too late"); // nothing is held any more
    EXPECT_EQ(tarnResolvePipeline(fromFiles), settled);
    // The late revert reached neither the pipeline nor the participant: the count still stands at
    // the one earlier revert.
    EXPECT_EQ(apart.reverted, 1);
    tarnDestroyRetiredPipelines();
    tarnDestroyGraphicsPipeline(fromFiles);
}

// A build that throws (a failed vkCreate* in a participant, on the reload's thread) is a failed reload like
// any other: its message is the report's, every build made so far is released, and the pipelines in use
// stay.
TEST_F(Pipelines, ABuildThatThrowsFailsTheReloadAndReleasesWhatWasBuilt) {
    initFramework();
    writeFile(fragmentPath, fragmentSource);
    VkPipeline fromFiles = VK_NULL_HANDLE;
    captureOutput([&] { fromFiles = tarnCreateGraphicsPipeline(config()); });
    int discarded = 0;
    TarnReloadParticipant throwing;
    // Naming the pipeline's own fragment file puts both in one unit, so the exception has to take
    // the framework's finished build down with it.
    throwing.pipelineFiles = {{fragmentPath}};
    throwing.begin = [&](const TarnReloadScope&) {
        TarnParticipantBuild build;
        // The return type is written out because the body only throws: it would otherwise be
        // deduced as void, which does not fit a callback that returns a message.
        build.build = []() -> std::string {
            throw std::runtime_error("vk::Device::createGraphicsPipeline: ErrorOutOfDeviceMemory");
        };
        build.commit = [] { return size_t{0}; };
        // Has to run even though build threw, because a participant may have made some of its
        // pipelines before the one that failed.
        build.discard = [&] { ++discarded; };
        return build;
    };
    tarnAddReloadParticipant(throwing);
    const std::shared_ptr<TarnPendingReload> reload = tarnBeginReload(TarnReloadScope{});
    const std::atomic<bool> superseded{false};
    std::string output = captureOutput([&] {
        // An exception that leaves a thread's function ends the whole process. tarnBuildReload
        // therefore has to catch it on the worker and keep the message until tarnEndReload reports
        // it on the calling thread.
        std::thread worker([&] { tarnBuildReload(*reload, superseded); });
        // Joined inside the capture, so that what the worker prints is collected and the build is
        // complete before the reload is ended.
        worker.join();
    });
    // Appended to the build's output, because the refusal is printed in this second step and the
    // check below searches both.
    output += captureOutput([&] { tarnEndReload(*reload, true); });
    EXPECT_FALSE(tarnLastReload().succeeded);
    EXPECT_EQ(tarnLastReload().failure, "vk::Device::createGraphicsPipeline: ErrorOutOfDeviceMemory");
    EXPECT_NE(output.find("keep their previous build: "
                          "vk::Device::createGraphicsPipeline: ErrorOutOfDeviceMemory"),
              std::string::npos)
        << output;
    EXPECT_EQ(discarded, 1);
    // The first reload of this pipeline failed, so its handle still resolves to the build it was
    // created with.
    EXPECT_EQ(tarnResolvePipeline(fromFiles), fromFiles);
    EXPECT_EQ(tarnRetiredPipelineCount(), 0u) << "the framework's new build is destroyed, never retired";
    tarnDestroyGraphicsPipeline(fromFiles);
}

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "Pipelines.h"
#include "Tarn.h"
#include "TarnInternal.h"
#include "TestSupport.h"

namespace {
const char* vertexSource =
    "#version 450\nlayout(location = 0) in vec3 p;\nvoid main() { gl_Position = vec4(p, 1); }\n";
const char* fragmentSource = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1); }\n";
int applicationKeyEvents = 0;
void applicationKey(GLFWwindow*, int, int, int, int) {
    ++applicationKeyEvents;
}
} // namespace

class Pipelines : public VulkanTest {
  protected:
    TemporaryDirectory directory;
    std::string vertexPath = (directory.path / "p.vert").string();
    std::string fragmentPath = (directory.path / "p.frag").string();
    TarnGraphicsPipelineConfig config() {
        writeFile(vertexPath, vertexSource);
        TarnGraphicsPipelineConfig c;
        c.vertexShaderPath = vertexPath.c_str();
        c.fragmentShaderPath = fragmentPath.c_str();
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
    EXPECT_EQ(tarnRetiredPipelineCount(), 2u);

    // A broken edit keeps the previous build; fixing it lets the next reload through.
    writeFile(fragmentPath, "#version 450\nvoid main() { broken }\n");
    const VkPipeline beforeBroken = tarnResolvePipeline(pipeline);
    const std::string broken = captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_NE(broken.find("Failed to parse shader["), std::string::npos);
    EXPECT_EQ(tarnResolvePipeline(pipeline), beforeBroken);
    writeFile(fragmentPath, fragmentSource);
    captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_NE(tarnResolvePipeline(pipeline), beforeBroken);

    tarnDestroyRetiredPipelines(); // the device is idle: only the first handle stays back
    EXPECT_EQ(tarnRetiredPipelineCount(), 1u);
    tarnDestroyGraphicsPipeline(pipeline);
    EXPECT_EQ(tarnRetiredPipelineCount(), 0u);
    const std::string none = captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_NE(none.find("About to hot-reload 0 known graphics pipelines..."), std::string::npos);
}

TEST_F(Pipelines, ReleaseOfTheKeyWithoutModifiersReloadsAndEveryKeyReachesTheApplication) {
    initFramework();
    writeFile(fragmentPath, fragmentSource);
    VkPipeline pipeline = VK_NULL_HANDLE;
    captureOutput([&] { pipeline = tarnCreateGraphicsPipeline(config()); });
    applicationKeyEvents = 0;
    glfwSetKeyCallback(window, applicationKey);
    tarnEnablePipelineHotReloading(window, GLFW_KEY_F5, 0);
    GLFWkeyfun frameworkKey = glfwSetKeyCallback(window, nullptr);
    glfwSetKeyCallback(window, frameworkKey);
    const std::string ignored = captureOutput([&] {
        frameworkKey(window, GLFW_KEY_F5, 0, GLFW_PRESS, 0);
        frameworkKey(window, GLFW_KEY_F5, 0, GLFW_RELEASE, GLFW_MOD_SHIFT);
        frameworkKey(window, GLFW_KEY_F4, 0, GLFW_RELEASE, 0);
    });
    EXPECT_EQ(ignored.find("About to hot-reload"), std::string::npos);
    const std::string reloaded =
        captureOutput([&] { frameworkKey(window, GLFW_KEY_F5, 0, GLFW_RELEASE, 0); });
    EXPECT_NE(reloaded.find("About to hot-reload 1 known graphics pipelines..."), std::string::npos);
    EXPECT_EQ(applicationKeyEvents, 4);
    tarnDestroyGraphicsPipeline(pipeline);
    glfwSetKeyCallback(window, nullptr);
}

TEST_F(Pipelines, CreationFailuresAreFatal) {
    initFramework();
    writeFile(fragmentPath, "#version 450\nvoid main() { broken }\n");
    std::string message;
    message = fatalMessage([&] { tarnCreateGraphicsPipeline(config()); });
    EXPECT_EQ(message,
              "Failed to create graphics pipeline. Check console output if there were any problems with "
              "shader compilation!");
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
    const VkCullModeFlags cullModes[] = {VK_CULL_MODE_NONE, VK_CULL_MODE_BACK_BIT, VK_CULL_MODE_FRONT_BIT};
    for (size_t polygon = 0; polygon < 2; ++polygon) {
        for (size_t cull = 0; cull < 3; ++cull) {
            const auto& registry = tarn::state().configurationRegistry;
            const auto record = registry.find(tarn::handleKey(variants[polygon][cull]));
            ASSERT_NE(record, registry.end()) << polygon << " " << cull;
            EXPECT_EQ(record->second.config.polygonMode, polygonModes[polygon]) << polygon << " " << cull;
            EXPECT_EQ(record->second.config.cullMode, cullModes[cull]) << polygon << " " << cull;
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
        unregistered = tarn::constructPipeline(config(), false);
    });
    ASSERT_NE(unregistered, VK_NULL_HANDLE);
    tarnDestroyGraphicsPipeline(unregistered); // the validation layer would report it if it were left alive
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
    const uint32_t x = fixtureWidth / 2;
    const uint32_t y = fixtureHeight / 2;
    EXPECT_EQ(drawSquares({{pipeline, 0.5f}}, false).pixel(x, y), (std::array<uint8_t, 3>{255, 0, 0}));
    writeFile(fragmentPath, constantColourShader("0, 0, 1, 1"));
    captureOutput([] { tarnHotReloadPipelines(); });
    EXPECT_EQ(drawSquares({{pipeline, 0.5f}}, false).pixel(x, y), (std::array<uint8_t, 3>{0, 0, 255}));
    tarnDestroyRetiredPipelines();
    tarnDestroyGraphicsPipeline(pipeline);
}

TEST_F(Pipelines, AReloadWhoseShadersDoNotFitIsRefusedAndTheBuildStays) {
    initFramework();
    writeFile(fragmentPath, fragmentSource);
    VkPipeline pipeline = VK_NULL_HANDLE;
    captureOutput([&] { pipeline = tarnCreateGraphicsPipeline(config()); });
    const VkPipeline before = tarnResolvePipeline(pipeline);
    const struct {
        const char* vertex;
        const char* fragment;
        std::string message;
    } cases[] = {
        {vertexSource,
         "#version 450\nlayout(set = 0, binding = 9) uniform B { vec4 v; } b;\n"
         "layout(location = 0) out vec4 c;\nvoid main() { c = b.v; }\n",
         "Shader [" + fragmentPath +
             "] uses set 0, binding 9 (uniform buffer), which its pipeline layout "
             "does not have"},
        {"#version 450\nlayout(location = 0) in vec3 p;\nlayout(location = 3) in vec2 t;\n"
         "void main() { gl_Position = vec4(p + vec3(t, 0), 1); }\n",
         fragmentSource,
         "Shader [" + vertexPath +
             "] reads vertex input location 3, which its pipeline's vertex input state "
             "does not feed"},
        {vertexSource,
         "#version 450\nlayout(location = 4) in vec3 n;\nlayout(location = 0) out vec4 c;\n"
         "void main() { c = vec4(n, 1); }\n",
         "Shader [" + fragmentPath + "] reads input location 4, which the previous stage [" + vertexPath +
             "] does not write"},
    };
    for (const auto& c : cases) {
        writeFile(vertexPath, c.vertex);
        writeFile(fragmentPath, c.fragment);
        const std::string output = captureOutput([] { tarnHotReloadPipelines(); });
        EXPECT_NE(output.find("ERROR:   " + c.message), std::string::npos) << output;
        EXPECT_EQ(tarnResolvePipeline(pipeline), before);
    }
    tarnDestroyGraphicsPipeline(pipeline);
}

#include <gtest/gtest.h>

#include "DdsWriter.h"
#include "Diagnostics.h"
#include "Tarn.h"
#include "TestSupport.h"
#include "Textures.h"

namespace fs = std::filesystem;

namespace {
// Texture fixtures live next to the test executable, where the asset search finds them.
std::string textureFixture(const std::string& name, const DdsFixture& fixture) {
    const std::string relative = "texture-fixtures/" + name;
    const std::vector<uint8_t> bytes = makeDds(fixture);
    writeFile(fs::read_symlink("/proc/self/exe").parent_path() / relative,
              std::string(bytes.begin(), bytes.end()));
    return relative;
}

DdsFixture chain(uint32_t width, uint32_t height, uint32_t levels) {
    DdsFixture f;
    f.width = width;
    f.height = height;
    f.mipCount = levels;
    f.dataBytes = blockChainBytes(width, height, levels, 8);
    return f;
}
} // namespace

class Textures : public VulkanTest {
  protected:
    VkCommandPool pool = VK_NULL_HANDLE;
    void SetUp() override {
        VulkanTest::SetUp();
        VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0,
                                     context.queueFamilyIndex};
        vkCreateCommandPool(context.device, &info, nullptr, &pool);
    }
    void TearDown() override {
        vkDestroyCommandPool(context.device, pool, nullptr);
        VulkanTest::TearDown();
    }
    void loadAndRelease(const std::string& relative) {
        TextureImage texture;
        captureOutput([&] { texture = loadDdsTexture(context.device, context.queue, pool, relative); });
        vkDestroyImageView(context.device, texture.view, nullptr);
        tarnDestroyImageAndItsBackingMemory(texture.image);
    }
};

TEST_F(Textures, FullChainsUploadWithTheSynchronization2Barriers) {
    initFramework();
    loadAndRelease(textureFixture("wide.dds", chain(1024, 512, 11)));
    loadAndRelease(textureFixture("one.dds", chain(1, 1, 1)));
}

TEST_F(Textures, FullChainsUploadWithTheClassicBarriers) {
    initFramework();
    const bool saved = synchronization2Enabled;
    synchronization2Enabled = false;
    loadAndRelease(textureFixture("wide-classic.dds", chain(1024, 512, 11)));
    synchronization2Enabled = saved;
}

TEST_F(Textures, AShortChainStopsAtTheFirstMissingLevel) {
    initFramework();
    const std::string relative = textureFixture("short.dds", chain(64, 64, 3));
    std::string message;
    message = fatalMessage([&] { loadDdsTexture(context.device, context.queue, pool, relative); });
    EXPECT_EQ(message.rfind("The specificed level[3] is not available", 0), 0u);
    // Everything made for the file is released before the error leaves the loader.
}

TEST_F(Textures, SamplerAndMissingFile) {
    initFramework();
    VkSampler sampler = VK_NULL_HANDLE;
    captureOutput([&] { sampler = createSceneSampler(context.device); });
    EXPECT_NE(sampler, VK_NULL_HANDLE);
    vkDestroySampler(context.device, sampler, nullptr);
    std::string message;
    message = fatalMessage(
        [&] { loadDdsTexture(context.device, context.queue, pool, "assets/textures/missing.dds"); });
    EXPECT_EQ(message, "Could not find texture file: assets/textures/missing.dds");
    message = fatalMessage([&] { tarnLoadDdsImageLevelIntoHostCoherentBuffer("/no/such.dds", 0); });
    EXPECT_EQ(message, "Unable to load file[/no/such.dds].");
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrameLoop.h"
#include "FrameTrial.h"
#include "Lifecycle.h"
#include "Reload.h"
#include "TestSupport.h"

namespace {

// The water's fragment shader with `loop` run for each fragment, its result added to the colour so that
// nothing of it can be left out.
std::string waterFragmentWith(const std::string& loop) {
    std::string source = readFile(std::string(MOSSGLEN_SOURCE_DIR) + "/assets/shaders/waterTexture.frag");
    const std::string function =
        "float trialLoad() {\n    float sum = 0.0;\n" + loop + "\n    return sum;\n}\n";
    source.insert(source.find("void main() {"), function);
    const size_t end = source.rfind('}');
    source.insert(end, "    outColor.r += trialLoad() * 1e-30;\n");
    return source;
}

// `samples` samples of the normal map in a turn, as a blur takes them.
std::string samplesInATurn(int samples) {
    return "for (int k = 0; k < " + std::to_string(samples) +
           "; ++k) { sum += texture(waterNormalMap, gl_FragCoord.xy * 0.001 + vec2(float(i + k)) * "
           "0.0001).r; }";
}
// A blur written with i-- for i++, sixteen samples a turn: endless but for the loop budget, which still
// leaves a frame of seconds on any device that shades on the CPU.
std::string runawayBlurOf() {
    std::string turn = "vec2 at = gl_FragCoord.xy * 0.001 + vec2(float(i)) * 0.0001;";
    for (int k = 0; k < 16; ++k) {
        turn += " sum += texture(waterNormalMap, at + " + std::to_string(k) + ".0 * 0.01).r;";
    }
    return "for (int i = 0; i < 4; i--) { " + turn + " }";
}
const std::string runawayBlur = runawayBlurOf();
// A blur a writer means: slow, but it ends on its own, within the loop budget.
const std::string longBlur = "for (int i = 0; i < 400; ++i) { " + samplesInATurn(8) + " }";

// Puts the water's fragment shader `source` in use through a reload tried against `bound`.
void reloadWater(Application& app, const std::string& source, double bound) {
    writeFile("assets/shaders/waterTexture.frag", source);
    app.tooling.reload.slowFrameLimitSeconds = bound;
    requestReload(app.tooling.reload, ReloadRequest{false, {"assets/shaders/waterTexture.frag"}});
    captureOutput([&] { ASSERT_TRUE(framesUntilReloaded(app)); });
}

// The program in its window at one moment of the fly-through, each frame a 240th of a second after the
// last: the view stands still, so a trial and the frames after it see the same picture.
struct ProgramAtAMoment {
    Application app;
    ProgramAtAMoment() {
        const char* arguments[] = {"mossglen", "--time", "0", "--fps", "240"};
        captureOutput([&] { startUp(app, 5, arguments); });
        EXPECT_TRUE(renderFrame(app));
    }
    ~ProgramAtAMoment() {
        captureOutput([&] { shutDown(app); });
    }
};

double medianFrameSeconds(Application& app, int frames) {
    std::vector<double> seconds;
    captureOutput([&] {
        for (int frame = 0; frame < frames; ++frame) {
            ASSERT_TRUE(renderFrame(app));
            seconds.push_back(app.presentation.lastFrameSeconds);
        }
    });
    std::sort(seconds.begin(), seconds.end());
    return seconds.empty() ? 0.0 : seconds[seconds.size() / 2];
}

// The median of three trials of the builds in use and of three frames before each, taken in turn so that
// whatever else the machine runs weighs on both alike. Each trial is held to a bound near those frames, as
// a reload's is near its bound, so that it draws its rounds again.
struct TrialAgainstFrames {
    double predicted = 0.0;
    double frame = 0.0;
};
TrialAgainstFrames trialAgainstFrames(Application& app) {
    std::vector<double> predicted, drawn;
    for (int round = 0; round < 3; ++round) {
        drawn.push_back(medianFrameSeconds(app, 3));
        TrialResult trial;
        captureOutput([&] { trial = tryBuildsInUse(app, 2.0 * drawn.back()); });
        predicted.push_back(trial.predictedSeconds);
    }
    std::sort(predicted.begin(), predicted.end());
    std::sort(drawn.begin(), drawn.end());
    return {predicted[1], drawn[1]};
}

} // namespace

// The frame's cost from two parts of it: what does not grow with the pixels, and what does. Stripes of 1
// and 30 pixels of a view 1920 pixels wide.
TEST(FrameTrial, APredictionSplitsAFixedPartFromAPartThatGrowsWithThePixels) {
    const struct {
        const char* name;
        std::array<double, 2> seconds;
        double expected;
    } cases[] = {
        {"only fixed work", {0.020, 0.020}, 0.020},
        {"only pixels, 1 ms a column", {0.001, 0.030}, 1.920},
        {"10 ms fixed and 0.1 ms a column", {0.0101, 0.013}, 0.202},
        {"a wide stripe measured shorter", {0.012, 0.010}, 0.012},
        {"nothing measured", {0.0, 0.0}, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(predictedFrameSeconds({1.0, 30.0}, c.seconds, 1920.0), c.expected, 1e-9) << c.name;
    }
}

// The trial draws into images of its own and moves a copy of the particles: what the frames draw from is
// as it was, byte for byte.
TEST(FrameTrial, ATrialChangesNothingTheFramesDrawFrom) {
    RunningProgram program;
    Application& app = *program.app;
    const VkDeviceSize bytes = sizeof(ParticleRecord) * particleCount;
    const std::vector<uint8_t> before = readTarnBuffer(app.scene.particleBuffer, bytes);
    TrialResult trial;
    captureOutput([&] { trial = tryBuildsInUse(app, 1.0); });
    EXPECT_EQ(readTarnBuffer(app.scene.particleBuffer, bytes), before);
    ASSERT_EQ(trial.seconds.size(), 2u);
    // The whole view at the window's size, masked, then open in a sixty-fourth of its pixels.
    EXPECT_EQ(trial.extents[1].width, app.presentation.extent.width);
    EXPECT_EQ(trial.openPixels[0], 0.0);
    const double pixels = double(app.presentation.extent.width) * app.presentation.extent.height;
    EXPECT_NEAR(trial.openPixels[1] / pixels, 1.0 / 64.0, 0.002);
    EXPECT_GT(trial.predictedSeconds, 0.0);
    EXPECT_FALSE(trial.reachedBound);
}

// A new build whose frame the trial predicts over the bound never draws the window: its unit keeps the
// build in use and waits with the reason, on screen and in the log, and no frame ran long. One that is
// slow but within the bound goes in use, and the trial's prediction lies near the frames it predicts; the
// shipped shader goes in use at the default bound.
TEST(FrameTrial, ARunawayBuildIsRefusedBeforeItDrawsAndASlowOneIsTaken) {
    ProgramAtAMoment program;
    Application& app = program.app;
    WorkingCopy copy;
    const std::string shipped = readFile("assets/shaders/waterTexture.frag");
    const VkPipeline water = app.scene.pipelines.waterPipeline;

    // A bound well below the runaway's frame on any device that shades on the CPU, and well above the
    // shipped frame's.
    constexpr double bound = 0.25;
    reloadWater(app, waterFragmentWith(runawayBlur), bound);
    EXPECT_EQ(app.scene.pipelines.waterPipeline, water);
    ASSERT_EQ(app.tooling.reload.waiting.size(), 1u);
    const std::string failure = app.tooling.reload.waiting.begin()->second.failure;
    EXPECT_EQ(failure.rfind("waterTexture.frag would take ", 0), 0u) << failure;
    EXPECT_NE(failure.find(" s a frame (the bound is "), std::string::npos) << failure;
    EXPECT_NE(failure.find(" s): its previous build stays"), std::string::npos) << failure;
    EXPECT_FALSE(tarnLastReload().succeeded);
    const std::vector<double>& frames = app.tooling.reload.recentFrameSeconds;
    EXPECT_LT(*std::max_element(frames.begin(), frames.end()), slowFrameBound(app.tooling.reload))
        << "a frame drew the runaway build";

    // Slow, but within a bound set above it: taken, and the trial's prediction lies near its frames (within
    // a factor of two and a half in every run measured; the difference the prediction grows 64 times is a
    // few milliseconds here).
    reloadWater(app, waterFragmentWith(longBlur), 1000.0);
    EXPECT_NE(app.scene.pipelines.waterPipeline, water);
    EXPECT_TRUE(app.tooling.reload.waiting.empty()) << app.tooling.reload.waiting.begin()->second.failure;
    const TrialAgainstFrames slow = trialAgainstFrames(app);
    EXPECT_GT(slow.predicted, slow.frame / 3.0) << "frames of " << slow.frame << " s";
    EXPECT_LT(slow.predicted, slow.frame * 3.0) << "frames of " << slow.frame << " s";

    // The shipped shader again, at the default bound: taken.
    reloadWater(app, shipped + "\n// again\n", 1.0);
    EXPECT_TRUE(app.tooling.reload.waiting.empty()) << app.tooling.reload.waiting.begin()->second.failure;
}

// New builds that still make a frame run over the bound after they went in use give way at once to the
// builds they replaced, with the same kind of message; builds that draw their first frames within it stay,
// and the ones they replaced go.
TEST(FrameTrial, NewBuildsThatRunOverTheBoundAfterTheSwapGoBack) {
    RunningProgram program;
    Application& app = *program.app;
    WorkingCopy copy;
    const VkPipeline water = app.scene.pipelines.waterPipeline;
    reloadWater(app, waterFragmentWith(longBlur), 1000.0);
    ASSERT_NE(app.scene.pipelines.waterPipeline, water);
    ASSERT_TRUE(app.tooling.reload.probation);
    // As if the device had slowed down since the trial.
    app.tooling.reload.probation->boundSeconds = 1e-9;
    captureOutput([&] { ASSERT_TRUE(renderFrame(app)); });
    EXPECT_EQ(app.scene.pipelines.waterPipeline, water);
    EXPECT_FALSE(app.tooling.reload.probation);
    ASSERT_EQ(app.tooling.reload.waiting.size(), 1u);
    const std::string failure = app.tooling.reload.waiting.begin()->second.failure;
    EXPECT_EQ(failure.rfind("waterTexture.frag made a frame take ", 0), 0u) << failure;
    EXPECT_NE(failure.find("its previous build is back"), std::string::npos) << failure;
    EXPECT_EQ(tarnLastReload().failure, failure);

    // Within the bound: after its first frames the build stays, and nothing is held any more.
    reloadWater(app, waterFragmentWith(longBlur) + "\n// again\n", 1000.0);
    const VkPipeline taken = app.scene.pipelines.waterPipeline;
    EXPECT_NE(taken, water);
    ASSERT_TRUE(app.tooling.reload.waiting.empty()) << app.tooling.reload.waiting.begin()->second.failure;
    captureOutput([&] {
        for (size_t frame = 0; frame <= probationFrames; ++frame) {
            ASSERT_TRUE(renderFrame(app));
        }
    });
    EXPECT_FALSE(app.tooling.reload.probation);
    EXPECT_EQ(app.scene.pipelines.waterPipeline, taken);
    EXPECT_TRUE(app.tooling.reload.waiting.empty());
}

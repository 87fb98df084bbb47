#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "Settings.h"
#include "SettingsReader.h"
#include "TestSupport.h"
#include "Utils.h"

namespace fs = std::filesystem;

namespace {

fs::path executableDirectory() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// Writes a settings file next to the test executable, where the asset search finds it by a relative path.
std::string fixture(const std::string& name, const std::string& contents) {
    const std::string relative = "settings-fixtures/" + name;
    writeFile(executableDirectory() / relative, contents);
    return relative;
}

} // namespace

TEST(Settings, LookupsFollowTheIniDialect) {
    struct Case {
        const char* name;
        const char* contents;
        int32_t width;
        std::string title;
        bool depthtest;
    };
    const Case cases[] = {
        {"case.ini", "[Window]\nWidth = 800\n", 800, "Vorla 2024", true},
        {"hex.ini", "[window]\nwidth = 0x500\n", 1280, "Vorla 2024", true},
        {"octal.ini", "[window]\nwidth = 010\n", 8, "Vorla 2024", true},
        {"junk.ini", "[window]\nwidth = 1024px\n", 1024, "Vorla 2024", true},
        {"nodigits.ini", "[window]\nwidth = px\n", 1920, "Vorla 2024", true},
        {"repeat.ini", "[window]\nwidth = 640\nwidth = 800\n", 640, "Vorla 2024", true},
        {"emptytitle.ini", "[window]\ntitle =\n", 1920, "", true},
        {"huge.ini", "[window]\nwidth = 99999999999\n", INT32_MAX, "Vorla 2024", true},
        {"bom.ini", "\xEF\xBB\xBF[window]\nwidth = 1000\n", 1000, "Vorla 2024", true},
        {"comment.ini", "[window]\n; width = 5\nwidth = 700 ; trailing\ntitle = a;b\n", 700, "a;b", true},
        {"yes.ini", "[renderer]\ndepthtest = Yes\n", 1920, "Vorla 2024", true},
        {"no.ini", "[renderer]\ndepthtest = off\n", 1920, "Vorla 2024", false},
        {"y.ini", "[renderer]\ndepthtest = y\n", 1920, "Vorla 2024", true},
    };
    for (const Case& c : cases) {
        const std::string path = fixture(c.name, c.contents);
        const SettingsReader reader(path);
        EXPECT_EQ(reader.getInteger("window", "width", 1920), c.width) << c.name;
        EXPECT_EQ(reader.getString("window", "title", "Vorla 2024"), c.title) << c.name;
        EXPECT_EQ(reader.getBoolean("renderer", "depthtest", true), c.depthtest) << c.name;
    }
}

TEST(Settings, RepeatedKeysJoinWithALineFeed) {
    const SettingsReader reader(fixture("join.ini", "[window]\nwidth = 640\nwidth = 800\n"));
    EXPECT_EQ(reader.getString("window", "width", ""), "640\n800");
    EXPECT_EQ(reader.loadResult(), 0);
}

TEST(Settings, IndentedEntriesContinueTheFirstOne) {
    const SettingsReader reader(fixture("indent.ini", "[window]\n  width = 640\n  height = 480\n"));
    EXPECT_EQ(reader.getString("window", "width", ""), "640\nheight = 480");
    EXPECT_EQ(reader.getInteger("window", "width", 0), 640);
    EXPECT_EQ(reader.getInteger("window", "height", 1080), 1080);
}

TEST(Settings, LongLinesAreCutAt199CharactersAndMalformedLinesCounted) {
    const std::string longValue(199 - 8, 'x'); // "title = " is 8 characters
    const SettingsReader reader(
        fixture("long.ini", "[window]\ntitle = " + longValue + "tail\nbroken line\n"));
    EXPECT_EQ(reader.getString("window", "title", ""), longValue);
    EXPECT_EQ(reader.loadResult(), 3);
}

TEST(Settings, RealAndBooleanWords) {
    const SettingsReader reader(
        fixture("words.ini", "[camera]\nyaw = 0x1p-1\nfov = inf\n[renderer]\nnormals = 2\ntexcoords = ON\n"));
    EXPECT_DOUBLE_EQ(reader.getReal("camera", "yaw", 0.0), 0.5);
    EXPECT_TRUE(std::isinf(reader.getReal("camera", "fov", 60.0)));
    EXPECT_DOUBLE_EQ(reader.getReal("camera", "near", 0.25), 0.25);
    EXPECT_FALSE(reader.getBoolean("renderer", "normals", false));
    EXPECT_TRUE(reader.getBoolean("renderer", "texcoords", false));
}

TEST(Settings, MissingFileFallsBackWithTheFailureLine) {
    std::unique_ptr<SettingsReader> reader;
    const std::string output =
        captureOutput([&] { reader = std::make_unique<SettingsReader>("no/such/file.ini"); });
    EXPECT_EQ(output, "ERROR: Failed to load 'no/such/file.ini'. Using default values instead.\n");
    EXPECT_EQ(reader->loadResult(), -1);
    EXPECT_EQ(reader->getInteger("window", "width", 1920), 1920);
}

TEST(Settings, StartValuesFromRedirectedFiles) {
    CommandLineOptions options;
    options.hasInitCamera = true;
    options.initCameraPath = "does/not/exist.ini";
    options.hasInitRenderer = true;
    options.initRendererPath =
        fixture("renderer.ini", "[renderer]\nbackface_culling = true\ndepthtest = no\n");
    StartSettings start;
    captureOutput([&] { start = readStartSettings(options); });
    EXPECT_FLOAT_EQ(start.yaw, 2.5f);
    EXPECT_FLOAT_EQ(start.pitch, 0.5f);
    EXPECT_EQ(start.width, 1920);
    EXPECT_FALSE(start.depthTestEnabled);
    EXPECT_EQ(cullModeIndex, 1);
    EXPECT_FLOAT_EQ(start.nearDistance, 0.1f);
}

TEST(Settings, WindowSidesOutsideTheUsableRangeFallBackWithAnErrorLine) {
    const struct {
        int32_t value;
        int32_t expected;
    } cases[] = {{1, 1}, {640, 640}, {16384, 16384}, {0, 1920}, {-5, 1920}, {16385, 1920}, {INT32_MAX, 1920}};
    for (const auto& c : cases) {
        int32_t side = 0;
        const std::string output = captureOutput([&] { side = checkedWindowSide(c.value, "width", 1920); });
        EXPECT_EQ(side, c.expected) << c.value;
        if (c.value == c.expected) {
            EXPECT_EQ(output, "") << c.value;
        } else {
            EXPECT_EQ(
                output.rfind("ERROR:   Invalid value [" + std::to_string(c.value) +
                                 "] for key [width] in assets/settings/window.ini: it must lie between 1 "
                                 "and 16384; using the default 1920 instead. (in Settings.cpp at line #",
                             0),
                0u)
                << output;
        }
    }
}

TEST(Settings, AFifoIsNotReadButReportedAndDefaulted) {
    const fs::path fifo = executableDirectory() / "settings-fixtures" / "fifo.ini";
    fs::create_directories(fifo.parent_path());
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int32_t width = 0;
    const std::string output = captureOutput([&] {
        const SettingsReader reader("settings-fixtures/fifo.ini");
        width = reader.getInteger("window", "width", 1920);
    });
    fs::remove(fifo);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(output, "ERROR: Failed to load 'settings-fixtures/fifo.ini'. Using default values instead.\n");
}

TEST(Settings, CameraValuesThatCannotMakeAPictureFallBack) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        CameraValues in;
        CameraValues out;
        std::vector<std::string> badKeys;
    } cases[] = {
        {{0.3, -0.2, 75, 0.5, 50}, {0.3, -0.2, 75, 0.5, 50}, {}},
        {{nan, inf, 60, 0.1, 100}, {0, 0, 60, 0.1, 100}, {"yaw", "pitch"}},
        {{0, 0, 0, 0.1, 100}, {0, 0, 60, 0.1, 100}, {"fov"}},
        {{0, 0, 180, 0.1, 100}, {0, 0, 60, 0.1, 100}, {"fov"}},
        {{0, 0, 60, 0, 100}, {0, 0, 60, CameraValues{}.nearDistance, 100}, {"near"}},
        {{0, 0, 60, 10, 1}, {0, 0, 60, CameraValues{}.nearDistance, 100}, {"near", "far"}},
        {{0, 0, 60, 200, inf}, {0, 0, 60, CameraValues{}.nearDistance, 100}, {"far", "near", "far"}},
        {{0, 0, 60, 0.1, 1e300}, {0, 0, 60, 0.1, 100}, {"far"}},
    };
    for (const auto& c : cases) {
        CameraValues values = c.in;
        const std::string output = captureOutput([&] { checkCameraValues(values, "cam.ini"); });
        EXPECT_EQ(values.yaw, c.out.yaw);
        EXPECT_EQ(values.pitch, c.out.pitch);
        EXPECT_EQ(values.fov, c.out.fov);
        EXPECT_EQ(values.nearDistance, c.out.nearDistance);
        EXPECT_EQ(values.farDistance, c.out.farDistance);
        size_t lines = 0;
        for (const std::string& key : c.badKeys) {
            EXPECT_NE(output.find("] for key [" + key + "] in cam.ini: "), std::string::npos) << output;
            ++lines;
        }
        EXPECT_EQ(static_cast<size_t>(std::count(output.begin(), output.end(), '\n')), lines) << output;
    }
}

/*
 * Checks how settings text becomes values and what is logged on the way. The file-based tests
 * write a small ini file through fixture, look keys up with a default through a SettingsReader or
 * run readStartSettings, and compare the values, the captured log or both. Other tests pass
 * numbers straight to the range checks, which return or store a usable value and report a refused
 * one. A file has to be written before its reader is built, and reportUnknownKeys runs after the
 * lookups. Tables reuse one file name for many cases, so the file holds the text of the case being
 * run.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "Settings.h"
#include "SettingsReader.h"
#include "TestSupport.h"
#include "Utils.h"

namespace fs = std::filesystem;

namespace {

// /proc/self/exe links to the running program, so the fixtures land beside the test binary
// whatever the working directory is.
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
    // A case states the result of all three lookups, so a row that sets one key also shows that
    // the others keep their defaults: 1920, Vorla 2024 and true.
    struct Case {
        const char* name;
        const char* contents;
        int32_t width;
        std::string title;
        bool depthtest;
    };
    // Section and key names match in either letter case. A leading 0 means octal, so 010 is 8, and
    // 0x500 is 5 * 256 = 1280. A semicolon begins a comment after a space, as in 700 ; trailing,
    // but not inside a;b. The byte order mark is skipped, a colon works like an equals sign, and a
    // line of spaces alone does not continue the value above it.
    const Case cases[] = {
        {"case.ini", "[Window]\nWidth = 800\n", 800, "Vorla 2024", true},
        {"hex.ini", "[window]\nwidth = 0x500\n", 1280, "Vorla 2024", true},
        {"octal.ini", "[window]\nwidth = 010\n", 8, "Vorla 2024", true},
        {"emptytitle.ini", "[window]\ntitle =\n", 1920, "", true},
        {"bom.ini", "\xEF\xBB\xBF[window]\nwidth = 1000\n", 1000, "Vorla 2024", true},
        {"comment.ini", "[window]\n; width = 5\n# width = 6\nwidth = 700 ; trailing\ntitle = a;b\n", 700,
         "a;b", true},
        {"yes.ini", "[renderer]\ndepthtest = Yes\n", 1920, "Vorla 2024", true},
        {"no.ini", "[renderer]\ndepthtest = off\n", 1920, "Vorla 2024", false},
        {"colon.ini", "[window]\nwidth: 900\n  \n\n", 900, "Vorla 2024", true},
    };
    for (const Case& c : cases) {
        const std::string path = fixture(c.name, c.contents);
        const std::string output = captureOutput([&] {
            const SettingsReader reader(path);
            EXPECT_EQ(reader.getInteger("window", "width", 1920), c.width) << c.name;
            EXPECT_EQ(reader.getString("window", "title", "Vorla 2024"), c.title) << c.name;
            EXPECT_EQ(reader.getBoolean("renderer", "depthtest", true), c.depthtest) << c.name;
            reader.reportUnknownKeys();
        });
        // These forms are all valid, so nothing may be logged, not even by reportUnknownKeys.
        EXPECT_EQ(output, "") << c.name;
    }
}

// Every line is used or reported: a value not of its key's type falls back on an ERROR line with the text as
// written, and a line the reader cannot use, a repeated key or an unknown key is a WARNING.
TEST(Settings, EveryLineIsUsedOrReported) {
    // 260 characters, with a tail that looks like an entry. If the reader took a long line in
    // pieces, fov=150 could pass for a setting; the case expects one warning for the whole line.
    const std::string longComment = "; " + std::string(250, 'x') + " fov=150";
    // 308 characters, over the limit of 199. The entry is dropped whole and not cut short, so
    // title is not reported as an unknown key as well.
    const std::string longTitle = "title = " + std::string(300, 't');
    // A value that begins with a number is used up to where the number ends, with a warning:
    // 1024px gives 1024. One that is empty, does not begin with a number or overflows gives the
    // default: 99999999999 yields 1920, not a clamped 2147483647.
    const struct {
        // A std::string and not a C string, because two cases hold a zero byte and state their
        // length to keep it.
        std::string contents;
        const char* key; // in [s], looked up with the type its name says
        // The lookup's result as text. A boolean prints as 1 or 0, so the 1 of a refused word is
        // the default true; false joined with on gives 1 for that reason, not because of the on.
        std::string expected;
        // A piece of text that must occur in the output. Line feeds and zero bytes within a value
        // are shown as ?, as in [one?two], which keeps a report on one line for the count below.
        std::string message; // "" for none
    } cases[] = {
        {"[s]\ninteger = wide\n", "integer", "1920",
         "ERROR:   Invalid value [wide] for key [integer] in settings-fixtures/lines.ini (line 2): it must "
         "be a "
         "whole number; using the default 1920 instead."},
        {"[s]\ninteger = 1024px\n", "integer", "1024",
         "WARNING: Key [integer] in settings-fixtures/lines.ini (line 2): [1024px] is read as 1024; the text "
         "after the number, [px], is ignored"},
        {"[s]\ninteger = px\n", "integer", "1920",
         "ERROR:   Invalid value [px] for key [integer] in settings-fixtures/lines.ini (line 2): it must be "
         "a "
         "whole number; using the default 1920 instead."},
        {"[s]\ninteger = 99999999999\n", "integer", "1920",
         "Invalid value [99999999999] for key [integer] in settings-fixtures/lines.ini (line 2): it must be "
         "a "
         "whole number from -2147483648 to 2147483647"},
        {"[s]\ninteger = -2147483649\n", "integer", "1920", "Invalid value [-2147483649]"},
        {"[s]\ninteger = -2147483648\n", "integer", "-2147483648", ""},
        {"[s]\ninteger =\n", "integer", "1920", "Invalid value [] for key [integer]"},
        {"[s]\nboolean = maybe\n", "boolean", "1",
         "Invalid value [maybe] for key [boolean] in settings-fixtures/lines.ini (line 2): it must be true "
         "or "
         "false (yes or no, on or off, 1 or 0); using the default true instead."},
        {"[s]\nboolean = y\n", "boolean", "1", "Invalid value [y] for key [boolean]"},
        {"[s]\nreal = sixty\n", "real", "60",
         "Invalid value [sixty] for key [real] in settings-fixtures/lines.ini "
         "(line 2): it must be a number; using the default 60 instead."},
        {"[s]\nreal = 1e2x\n", "real", "100",
         "Key [real] in settings-fixtures/lines.ini (line 2): [1e2x] is read as 100; the text after the "
         "number, "
         "[x], is ignored"},
        {"[s]\nreal = 1e400\n", "real", "60",
         "Invalid value [1e400] for key [real] in settings-fixtures/lines.ini "
         "(line 2): it is beyond the range of a double"},
        {"[s]\nreal = 0x1p-1\n", "real", "0.5", ""},
        {"[s]\nreal = 2\nrael = 3\n", "real", "2",
         "WARNING: Unknown key [rael] on line 3 of settings-fixtures/lines.ini is ignored."},
        {"real = 3\n[s]\n", "real", "60",
         "WARNING: Key [real] on line 1 of settings-fixtures/lines.ini stands before any section and is "
         "ignored"},
        // A key given again keeps both values, joined after a line feed: a number is the first, a word of
        // two lines no word at all.
        {"[s]\ninteger = 800\ninteger = 1024\n", "integer", "800",
         "WARNING: Key [integer] in settings-fixtures/lines.ini (line 2, joined by line 3 (given again)) has "
         "lines joined to its value after a line feed: the number of line 2, [800], is used"},
        {"[s]\nboolean = false\nboolean = on\n", "boolean", "1",
         "ERROR:   Invalid value [false?on] for key [boolean] in settings-fixtures/lines.ini (line 2, joined "
         "by "
         "line 3 (given again)): it must be true or false"},
        {"[s]\nstring = one\nstring = two\n", "string", "one\ntwo",
         "WARNING: Key [string] in settings-fixtures/lines.ini (line 2, joined by line 3 (given again)) is "
         "given more than once: its values are joined after a line feed, [one?two]"},
        {"[s]\nstring =\nstring = two\n", "string", "two", "is given more than once"},
        {"[s]\n" + longComment + "\n", "real", "60",
         "WARNING: Line 2 of settings-fixtures/lines.ini is longer than 199 characters and is ignored: [; "
         "xxx"},
        {"[s]\n" + longTitle + "\n", "string", "Vorla 2024",
         "Line 2 of settings-fixtures/lines.ini is longer"},
        {"[s]\ninteger = 640\n  real = 480\n", "integer", "640",
         "WARNING: Line 3 of settings-fixtures/lines.ini is indented, so it continues the value of key "
         "[integer]: [real = 480]"},
        // A continuation onto an empty value is the value; onto a value, it is joined after a line feed.
        {"[s]\nstring =\n  more\n", "string", "more",
         "is indented, so it continues the value of key [string]"},
        {"[s]\nstring = a\n  more\n", "string", "a\nmore",
         "is indented, so it continues the value of key [string]"},
        {"[s]\nfree text\n", "real", "60",
         "WARNING: Line 2 of settings-fixtures/lines.ini is not a section, an entry or a comment and is "
         "ignored: [free text]"},
        {"[s\nreal = 5\n", "real", "60", "Line 1 of settings-fixtures/lines.ini is not a section"},
        {std::string("[s]\nreal = 5\0\n", 13), "real", "5",
         "[5?] is read as 5; the text after the number, [?]"},
        {std::string("[s]\n\0\n", 6), "real", "60", "Line 2 of settings-fixtures/lines.ini is not a section"},
    };
    for (const auto& c : cases) {
        const std::string path = fixture("lines.ini", c.contents);
        std::string value;
        const std::string output = captureOutput([&] {
            const SettingsReader reader(path);
            const std::string key = c.key;
            // The key's name selects the lookup, so a new case must use one of these names; a name
            // not listed here is read as a string.
            if (key == "integer") {
                value = std::to_string(reader.getInteger("s", key, 1920));
            } else if (key == "boolean") {
                value = std::to_string(reader.getBoolean("s", key, true));
            } else if (key == "real") {
                // Streaming gives the short forms 100 and 0.5. to_string would give 100.000000 and
                // match none of the expected texts.
                std::ostringstream text;
                text << reader.getReal("s", key, 60.0);
                value = text.str();
            } else {
                value = reader.getString("s", key, "Vorla 2024");
            }
            // Called after the lookup: in the case with real and rael, rael must be reported and
            // the key just read must not.
            reader.reportUnknownKeys();
        });
        EXPECT_EQ(value, c.expected) << c.contents;
        if (c.message.empty()) {
            EXPECT_EQ(output, "") << c.contents;
        } else {
            EXPECT_NE(output.find(c.message), std::string::npos) << c.contents << "\n" << output;
            // One report per mistake; the two that make two mistakes report both (an indented line that
            // continues a number is one mistake, the number's lines joined another).
            const bool twoMistakes = c.contents.find("  real") != std::string::npos || c.contents[2] == '\n';
            // The check of index 2 picks out the case whose first line is [s without its closing
            // bracket; in the others that index holds ] or a letter. There the broken header is
            // one mistake, and the entry it leaves without a section is the other.
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), twoMistakes ? 2 : 1)
                << c.contents << "\n"
                << output;
        }
    }
}

// The settings edge cases of the reader, word for word: what each lookup yields, and a word where it is not
// what the file says at a glance.
TEST(Settings, TheReadersEdgeCases) {
    // Five lookups are compared per row, though a row sets only one or two keys. The columns that
    // stay at 1920, 1080, Vorla 2024, true and false show that an odd line does not spill into
    // other keys. In the indented row height stays 1080, because its line is taken as part of
    // width's value.
    const struct {
        const char* contents;
        int32_t width;
        int32_t height;
        std::string title;
        bool depthtest;
        bool normals;
    } cases[] = {
        // A section header Window in brackets with an entry Width of 800 is found by window, width.
        {"[Window]\nWidth = 800\n", 800, 1080, "Vorla 2024", true, false},
        // A width of 0x500 yields 1280; of 010 yields 8; of 1024px yields 1024; of px yields 1920.
        {"[window]\nwidth = 0x500\n", 1280, 1080, "Vorla 2024", true, false},
        {"[window]\nwidth = 010\n", 8, 1080, "Vorla 2024", true, false},
        {"[window]\nwidth = 1024px\n", 1024, 1080, "Vorla 2024", true, false},
        {"[window]\nwidth = px\n", 1920, 1080, "Vorla 2024", true, false},
        // Two width entries: both joined by a line feed, and the integer is the first number.
        {"[window]\nwidth = 800\nwidth = 1024\n", 800, 1080, "Vorla 2024", true, false},
        // A title with an empty value gives an empty title.
        {"[window]\ntitle =\n", 1920, 1080, "", true, false},
        // Indented entries: the first is an entry, every following indented line continues it.
        {"[window]\n  width = 800\n  height = 600\n", 800, 1080, "Vorla 2024", true, false},
        // Yes is true; y is no word (the default, true); a normals of 2 is the default (false).
        {"[renderer]\ndepthtest = Yes\n", 1920, 1080, "Vorla 2024", true, false},
        {"[renderer]\ndepthtest = y\n", 1920, 1080, "Vorla 2024", true, false},
        {"[renderer]\nnormals = 2\n", 1920, 1080, "Vorla 2024", true, false},
    };
    for (const auto& c : cases) {
        const std::string path = fixture("edge.ini", c.contents);
        // The output is dropped here, as this test compares values; EveryLineIsUsedOrReported
        // checks the reports for such lines.
        captureOutput([&] {
            const SettingsReader reader(path);
            EXPECT_EQ(reader.getInteger("window", "width", 1920), c.width) << c.contents;
            EXPECT_EQ(reader.getInteger("window", "height", 1080), c.height) << c.contents;
            EXPECT_EQ(reader.getString("window", "title", "Vorla 2024"), c.title) << c.contents;
            EXPECT_EQ(reader.getBoolean("renderer", "depthtest", true), c.depthtest) << c.contents;
            EXPECT_EQ(reader.getBoolean("renderer", "normals", false), c.normals) << c.contents;
        });
    }
}

// A value out of its range is named as the file writes it, with its line: never a reprinted number that
// reads as the bound it breaks.
TEST(Settings, RangeMessagesNameTheValueAsWritten) {
    const struct {
        const char* name;
        const char* contents;
        const char* message;
    } cases[] = {
        {"camera", "[camera]\nyaw = 1e39\n",
         "ERROR:   Invalid value [1e39] for key [yaw] in settings-fixtures/range.ini (line 2): it must be a "
         "finite angle from -65536 to 65536 radians"},
        {"camera", "[camera]\n\npitch = 65536.0000001\n",
         "Invalid value [65536.0000001] for key [pitch] in settings-fixtures/range.ini (line 3)"},
        {"camera", "[camera]\nfov = 180.0\n",
         "Invalid value [180.0] for key [fov] in settings-fixtures/range.ini (line 2)"},
        {"renderer", "[renderer]\nframe_timeout = 0x1p-20\n",
         "Invalid value [0x1p-20] for key [frame_timeout] in settings-fixtures/range.ini (line 2)"},
        {"renderer", "[renderer]\nloop_budget = 0x7fffffff\n",
         "Invalid value [0x7fffffff] for key [loop_budget] in settings-fixtures/range.ini (line 2)"},
    };
    for (const auto& c : cases) {
        const std::string path = fixture("range.ini", c.contents);
        // The conditional below yields the member itself and not a copy, so the assignment
        // redirects one of the two files and leaves the other at its default.
        SettingsFiles files;
        (std::string(c.name) == "camera" ? files.camera : files.renderer) = path;
        const std::string output = captureOutput([&] { readStartSettings(files); });
        // A search and not an exact comparison, since readStartSettings reads other settings too
        // and may log about them.
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
}

TEST(Settings, MissingFileFallsBackWithTheFailureLine) {
    // Held by pointer, because the reader is built inside the lambda, where its output is
    // captured, but queried after it.
    std::unique_ptr<SettingsReader> reader;
    const std::string output =
        captureOutput([&] { reader = std::make_unique<SettingsReader>("no/such/file.ini"); });
    EXPECT_EQ(output, "ERROR: Failed to load 'no/such/file.ini'. Using default values instead.\n");
    // A failed load still leaves a usable reader: loadResult tells of the failure, and a lookup
    // gives the caller's default.
    EXPECT_EQ(reader->loadResult(), -1);
    EXPECT_EQ(reader->getInteger("window", "width", 1920), 1920);
}

TEST(Settings, StartValuesFromRedirectedFiles) {
    // The first path names no file, so the angles and the near distance checked below are those of
    // a start without camera settings. The second is a real fixture that turns depth testing off
    // and the overlay and culling on.
    const SettingsFiles files = settingsFilesOf(
        true, "does/not/exist.ini", true,
        fixture("renderer.ini", "[renderer]\nbackface_culling = true\ndepthtest = no\noverlay = on\n"));
    StartSettings start;
    captureOutput([&] { start = readStartSettings(files); });
    EXPECT_TRUE(start.overlayShown);
    // A default-constructed StartSettings shows that the true above came from overlay = on and not
    // from the struct's own default.
    EXPECT_FALSE(StartSettings{}.overlayShown) << "hidden unless asked for";
    EXPECT_FLOAT_EQ(start.yaw, 2.5f);
    EXPECT_FLOAT_EQ(start.pitch, 0.5f);
    EXPECT_EQ(start.width, 1920);
    EXPECT_FALSE(start.depthTestEnabled);
    // The cull mode is not part of StartSettings but a variable shared with the program, so the
    // value set here outlives this test.
    EXPECT_EQ(cullModeIndex, 1);
    EXPECT_FLOAT_EQ(start.nearDistance, 0.1f);
}

TEST(Settings, WindowSidesOutsideTheUsableRangeFallBackWithAnErrorLine) {
    // Both bounds belong to the range: 1 and 16384 pass, 0 and 16385 do not. A refused side
    // becomes the default 1920 and not the nearest bound.
    const struct {
        int32_t value;
        int32_t expected;
    } cases[] = {{1, 1}, {640, 640}, {16384, 16384}, {0, 1920}, {-5, 1920}, {16385, 1920}, {INT32_MAX, 1920}};
    for (const auto& c : cases) {
        int32_t side = 0;
        const std::string output = captureOutput([&] { side = checkedWindowSide(c.value, "width", 1920); });
        EXPECT_EQ(side, c.expected) << c.value;
        // An accepted side comes back unchanged, and no refused value in the table equals 1920, so
        // equality tells the two apart.
        if (c.value == c.expected) {
            EXPECT_EQ(output, "") << c.value;
        } else {
            // The text is matched from the start of the output and stops at "line #". The source
            // line number stays open, so edits to Settings.cpp do not break the test.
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

TEST(Settings, LoopBudgetsOutsideTheirRangeFallBackWithAnErrorLine) {
    // 1 << 30 is 1073741824, the largest budget, and one more is refused. 0 passes because it
    // stands for no budget, while -1 and the extremes of the type give the default 4096.
    const struct {
        int32_t value;
        int32_t expected;
    } cases[] = {{0, 0},
                 {1, 1},
                 {65536, 65536},
                 {1 << 30, 1 << 30},
                 {-1, 4096},
                 {(1 << 30) + 1, 4096},
                 {INT32_MAX, 4096},
                 {INT32_MIN, 4096}};
    for (const auto& c : cases) {
        int32_t budget = 0;
        // The second argument is the file name that the message has to show, as in key
        // [loop_budget] in renderer.ini.
        const std::string output =
            captureOutput([&] { budget = checkedLoopBudget(c.value, "renderer.ini"); });
        EXPECT_EQ(budget, c.expected) << c.value;
        // Covers both directions: silence for an accepted value, some output for a refused one.
        EXPECT_EQ(output.empty(), c.value == c.expected) << output;
        if (c.value != c.expected) {
            EXPECT_NE(
                output.find("Invalid value [" + std::to_string(c.value) +
                            "] for key [loop_budget] in renderer.ini: it must lie between 0 (no budget) "
                            "and 1073741824; using the default 4096 instead."),
                std::string::npos)
                << output;
        }
    }
}

// The trial's limit: 0 turns it off; otherwise seconds from 0.01 to 3600, anything else the default.
TEST(Settings, SlowFrameLimitsOutsideTheirRangeFallBackWithAnErrorLine) {
    // 0.005 lies between off and the shortest limit and gives the default 1, neither 0 nor 0.01.
    // NaN needs its own row because it compares false with both bounds: a check for below the
    // minimum or above the maximum would let it through.
    const struct {
        double value;
        double expected;
    } cases[] = {
        {0.0, 0.0},         {0.01, 0.01}, {1.0, 1.0},    {3600.0, 3600.0},
        {0.005, 1.0},       {-1.0, 1.0},  {3601.0, 1.0}, {std::numeric_limits<double>::infinity(), 1.0},
        {std::nan(""), 1.0}};
    for (const auto& c : cases) {
        double limit = 0.0;
        const std::string output =
            captureOutput([&] { limit = checkedSlowFrameLimit(c.value, "renderer.ini"); });
        EXPECT_EQ(limit, c.expected) << c.value;
        // NaN equals nothing, so its row counts as refused like the others that change.
        const bool refused = !(c.value == c.expected);
        // Compares found with expected, so the test fails for an accepted value that is reported
        // as well as for a refused one that is not.
        EXPECT_EQ(output.find("for key [slow_frame_limit] in renderer.ini: it must be 0 (no trial) or lie "
                              "between 0.01 and 3600 seconds; using the default 1 instead.") !=
                      std::string::npos,
                  refused)
            << c.value << ": " << output;
    }
}

TEST(Settings, AFifoIsNotReadButReportedAndDefaulted) {
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that tried it
    // would hang this test instead of failing it.
    const fs::path fifo = executableDirectory() / "settings-fixtures" / "fifo.ini";
    // The FIFO is not made through fixture, so the directory has to be made here, in case this
    // test is the first or only one to run.
    fs::create_directories(fifo.parent_path());
    // A FIFO left by an interrupted run would make mkfifo fail. Removing a path that does not
    // exist is no error.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int32_t width = 0;
    const std::string output = captureOutput([&] {
        const SettingsReader reader("settings-fixtures/fifo.ini");
        width = reader.getInteger("window", "width", 1920);
    });
    // Taken away as soon as the reader is done, so no FIFO stays among the fixtures.
    fs::remove(fifo);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(output, "ERROR: Failed to load 'settings-fixtures/fifo.ini'. Using default values instead.\n");
}

TEST(Settings, CameraValuesThatCannotMakeAPictureFallBack) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values stand in the order yaw, pitch, fov, near, far. A bad angle or fov falls back alone,
    // but near and far also have to fit each other: 10 and 1 are both reset. Near 1e-6 with far
    // 100, a factor of 1e8, is refused, while 0.001 with 1000, a factor of 1e6, passes.
    const struct {
        CameraValues in;
        // Where near falls back, the expected value is taken from CameraValues{}, so the exact
        // comparison below uses the default itself and follows it if it changes.
        CameraValues out;
        // One entry per expected line, so a key may stand twice. With near 200 and far infinite,
        // far first falls back to 100; near then lies beyond it, so both are reset and the lines
        // are far, near, far.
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
        // Above 0 as a double, 0 as a float.
        {{0, 0, 60, 1e-300, 100}, {0, 0, 60, CameraValues{}.nearDistance, 100}, {"near"}},
        {{0, 0, 1e-40, 0.1, 100}, {0, 0, 60, 0.1, 100}, {"fov"}},
        {{0, 0, 1e-3, 0.1, 100}, {0, 0, 1e-3, 0.1, 100}, {}},
        {{0, 0, 179.9, 0.1, 100}, {0, 0, 179.9, 0.1, 100}, {}},
        // Distances a float depth buffer cannot tell apart.
        {{0, 0, 60, 1e-6, 100}, {0, 0, 60, CameraValues{}.nearDistance, 100}, {"near", "far"}},
        {{0, 0, 60, 1e20, 1e30}, {0, 0, 60, CameraValues{}.nearDistance, 100}, {"near", "far"}},
        {{0, 0, 60, 0.001, 1000}, {0, 0, 60, 0.001, 1000}, {}},
        // Angles are used as floats, with the start angles added: beyond the float range, beyond where a
        // float resolves an angle, and at the edges.
        {{1e39, 0, 60, 0.1, 100}, {0, 0, 60, 0.1, 100}, {"yaw"}},
        {{0, -1e39, 60, 0.1, 100}, {0, 0, 60, 0.1, 100}, {"pitch"}},
        {{1e9, -1e9, 60, 0.1, 100}, {0, 0, 60, 0.1, 100}, {"yaw", "pitch"}},
        {{65536, -65536, 60, 0.1, 100}, {65536, -65536, 60, 0.1, 100}, {}},
        {{65536.01, 0, 60, 0.1, 100}, {0, 0, 60, 0.1, 100}, {"yaw"}},
        {{0, -65536.01, 60, 0.1, 100}, {0, 0, 60, 0.1, 100}, {"pitch"}},
        {{3.4e38, 3.5e38, 60, 0.1, 100}, {0, 0, 60, 0.1, 100}, {"yaw", "pitch"}},
        {{-0.0, 1e-45, 60, 0.1, 100}, {-0.0, 1e-45, 60, 0.1, 100}, {}},
    };
    for (const auto& c : cases) {
        // checkCameraValues corrects its argument in place, so it gets a copy of the constant
        // case.
        CameraValues values = c.in;
        const std::string output = captureOutput([&] { checkCameraValues(values, "cam.ini"); });
        // Exact comparison shows that an accepted value comes back as the same double. 0.3 or
        // 179.9 rounded by way of a float would differ and fail.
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
        // The search above finds a repeated key even if it was logged once, so this count is what
        // checks the second far line. It also catches reports beyond the expected ones.
        EXPECT_EQ(static_cast<size_t>(std::count(output.begin(), output.end(), '\n')), lines) << output;
    }
}

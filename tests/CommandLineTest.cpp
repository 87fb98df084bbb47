#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "Utils.h"

namespace {
CommandLineOptions parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "mossglen");
    CommandLineOptions options;
    parseCommandLine(options, static_cast<int>(arguments.size()), arguments.data());
    return options;
}
} // namespace

TEST(CommandLine, NoArgumentsKeepDefaults) {
    const CommandLineOptions options = parse({});
    EXPECT_FALSE(options.runHeadless || options.hasFilename || options.hasInitCamera ||
                 options.hasInitRenderer);
    EXPECT_TRUE(options.filename.empty());
}

TEST(CommandLine, ValuesAreTakenAndAlsoExaminedAsSwitches) {
    const CommandLineOptions options = parse({"--filename", "--run_headless"});
    EXPECT_TRUE(options.hasFilename);
    EXPECT_EQ(options.filename, "--run_headless");
    EXPECT_TRUE(options.runHeadless);
}

TEST(CommandLine, AllSwitchesAndTheLastRepeatWins) {
    const CommandLineOptions options =
        parse({"--init_camera", "a.ini", "--init_renderer", "r.ini", "--filename", "one", "--filename",
               "two.ppm", "--run_headless"});
    EXPECT_EQ(options.initCameraPath, "a.ini");
    EXPECT_EQ(options.initRendererPath, "r.ini");
    EXPECT_EQ(options.filename, "two.ppm");
    EXPECT_TRUE(options.runHeadless && options.hasInitCamera && options.hasInitRenderer);
}

TEST(CommandLine, UnknownArgumentsAndAMissingValueAreWarnedAbout) {
    const struct {
        std::vector<const char*> arguments;
        std::string warnings;
    } cases[] = {
        {{"--run-headless"}, "WARNING: Unknown command-line argument [--run-headless] is ignored"},
        {{"-run_headless", "extra"},
         "WARNING: Unknown command-line argument [-run_headless] is ignored|WARNING: Unknown command-line "
         "argument [extra] is ignored"},
        {{"--init_camera"}, "WARNING: Command-line switch [--init_camera] has no value and is ignored"},
        {{"--filename", "shot", "--run_headless", "--init_renderer", "r.ini"}, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        parse(c.arguments);
        const std::string output = testing::internal::GetCapturedStdout();
        std::string warnings;
        for (size_t at = output.find("WARNING: "); at != std::string::npos;
             at = output.find("WARNING: ", at + 1)) {
            const std::string line = output.substr(at, output.find(" (in ", at) - at);
            warnings += (warnings.empty() ? "" : "|") + line;
        }
        EXPECT_EQ(warnings, c.warnings) << c.arguments[0];
    }
}

TEST(CommandLine, AnEmptyFilenameIsRefused) {
    const FatalErrorCleanup previous = setFatalErrorCleanup([] {});
    testing::internal::CaptureStdout();
    EXPECT_THROW(parse({"--run_headless", "--filename", ""}), FatalError);
    const std::string output = testing::internal::GetCapturedStdout();
    setFatalErrorCleanup(previous);
    EXPECT_NE(output.find("ERROR:   The value of --filename is empty: give the screenshot a name"),
              std::string::npos)
        << output;
}

TEST(CommandLine, WrongCaseEqualsFormsAndATrailingValueSwitchAreIgnored) {
    const CommandLineOptions options = parse({"--Run_Headless", "--filename=x", "--init_camera"});
    EXPECT_FALSE(options.runHeadless);
    EXPECT_FALSE(options.hasFilename);
    EXPECT_FALSE(options.hasInitCamera);
}

// --help and --version are asked for wherever they stand, except as another switch's value.
TEST(CommandLine, HelpAndVersionAreAskedFor) {
    const struct {
        std::vector<const char*> arguments;
        bool asked;
    } cases[] = {
        {{"--help"}, true},
        {{"-h"}, true},
        {{"--version"}, true},
        {{"--run_headless", "--version"}, true},
        {{"--filename", "--help"}, false}, // a screenshot named "--help"
        {{"--init_camera", "--version", "--help"}, true},
        {{"--helpme"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> arguments = c.arguments;
        arguments.insert(arguments.begin(), "mossglen");
        EXPECT_EQ(asksForHelpOrVersion(static_cast<int>(arguments.size()), arguments.data()), c.asked)
            << (c.arguments.empty() ? "(none)" : c.arguments.front());
    }
    testing::internal::CaptureStdout();
    const CommandLineOptions options = parse({"--help", "--version"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "neither is an unknown argument";
    EXPECT_TRUE(options.showHelp && options.showVersion);
    for (const char* part : {"--run_headless", "--filename", "--init_camera", "--init_renderer", "F5", "F12",
                             "Escape", "window.ini", "renderer_standard.ini", "XDG_CACHE_HOME"}) {
        EXPECT_NE(usageText().find(part), std::string::npos) << part;
    }
}

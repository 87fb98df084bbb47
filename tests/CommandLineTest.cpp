#include <gtest/gtest.h>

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

TEST(CommandLine, WrongCaseEqualsFormsAndATrailingValueSwitchAreIgnored) {
    const CommandLineOptions options = parse({"--Run_Headless", "--filename=x", "--init_camera"});
    EXPECT_FALSE(options.runHeadless);
    EXPECT_FALSE(options.hasFilename);
    EXPECT_FALSE(options.hasInitCamera);
}

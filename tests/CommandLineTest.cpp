/*
 * Feeds argument lists to the command-line parser and checks what comes out by three routes: the
 * options it fills in, the lines it prints on standard output, and the FatalError it throws for a
 * value it refuses. A small helper adds the program name and calls the parser; a second one wraps
 * it to collect both the refusal and the output. Where a refusal is expected, an empty fatal-error
 * cleanup is installed first and the previous one is put back afterwards. Each start of an output
 * capture has to be matched by fetching its text before the next capture begins.
 */
#include <gtest/gtest.h>

#include "Diagnostics.h"
#include "Utils.h"

namespace {
// The list is taken by value, so putting the program name in front leaves the caller's table
// untouched. The name is needed because the first element of argv is not an argument.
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
    // The word after a switch that takes a value is not skipped: it becomes the file name and then
    // also turns the headless run on.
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
    // --filename is given twice and the later value replaces the earlier one.
    EXPECT_EQ(options.filename, "two.ppm");
    EXPECT_TRUE(options.runHeadless && options.hasInitCamera && options.hasInitRenderer);
}

TEST(CommandLine, UnknownArgumentsAndAMissingValueAreWarnedAbout) {
    // Expected warnings are written as one string with "|" between them; an empty string means
    // none. The last row shows that a word used as a value, such as "shot", is not reported as
    // unknown.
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
        // Each warning is cut from its "WARNING: " up to " (in ", where the log names the place it
        // came from, so the table does not depend on source positions. Searching on from at + 1
        // finds the next warning and not the same one again. If " (in " is absent, the length
        // becomes huge and substr takes the rest of the output.
        for (size_t at = output.find("WARNING: "); at != std::string::npos;
             at = output.find("WARNING: ", at + 1)) {
            const std::string line = output.substr(at, output.find(" (in ", at) - at);
            warnings += (warnings.empty() ? "" : "|") + line;
        }
        EXPECT_EQ(warnings, c.warnings) << c.arguments[0];
    }
}

TEST(CommandLine, AnEmptyFilenameIsRefused) {
    // The cleanup is global, so it is exchanged for an empty one just for the expected error.
    // EXPECT_THROW catches the exception, which lets the lines below end the capture and restore
    // the cleanup.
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
    // Switches are matched whole and by case: "--filename=x" is a single unknown word, not a
    // switch with a value. The final --init_camera has nothing after it to take.
    const CommandLineOptions options = parse({"--Run_Headless", "--filename=x", "--init_camera"});
    EXPECT_FALSE(options.runHeadless);
    EXPECT_FALSE(options.hasFilename);
    EXPECT_FALSE(options.hasInitCamera);
}

// --help and --version are asked for wherever they stand, except as another switch's value.
TEST(CommandLine, HelpAndVersionAreAskedFor) {
    // In the sixth row --version is only the value of --init_camera, and it is --help that makes
    // the answer true. "--helpme" shows that a prefix is not enough.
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
        // The rows are constant, so the program name goes into a copy. This function takes the raw
        // arguments and needs no parsed options.
        std::vector<const char*> arguments = c.arguments;
        arguments.insert(arguments.begin(), "mossglen");
        EXPECT_EQ(asksForHelpOrVersion(static_cast<int>(arguments.size()), arguments.data()), c.asked)
            << (c.arguments.empty() ? "(none)" : c.arguments.front());
    }
    testing::internal::CaptureStdout();
    const CommandLineOptions options = parse({"--help", "--version"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "neither is an unknown argument";
    EXPECT_TRUE(options.showHelp && options.showVersion);
    // The usage text must name these switches, keys, settings files and the environment variable;
    // one that is renamed in the program has to be changed here too.
    for (const char* part : {"--run_headless", "--filename", "--init_camera", "--init_renderer", "F5", "F12",
                             "Escape", "window.ini", "renderer_standard.ini", "XDG_CACHE_HOME"}) {
        EXPECT_NE(usageText().find(part), std::string::npos) << part;
    }
}

// --time, --frames and --fps: every value that is not a finite number in range is refused, naming the switch
// and the value; values in range, the edges included, are taken.
TEST(CommandLine, MomentSwitchesTakeOnlyFiniteValuesInRange) {
    // For each switch one row holds the longer text with the range, and the others stop at "is
    // not", which is enough because the text is searched for and not compared whole. The rows
    // cover both edges, values just past them, trailing letters, an empty value, and 1e400, which
    // is too large for a double. Zero is allowed for --time but not for --fps, by which the frame
    // number is divided.
    const struct {
        std::vector<const char*> arguments;
        const char* refusal; // nullptr: taken
    } cases[] = {
        {{"--time", "12.5"}, nullptr},
        {{"--time", "0"}, nullptr},
        {{"--time", "3600"}, nullptr},
        {{"--time", "-0.5"}, "The value of --time [-0.5] is not a number of seconds from 0 to 3600"},
        {{"--time", "3600.01"}, "The value of --time [3600.01] is not"},
        {{"--time", "nan"}, "The value of --time [nan] is not"},
        {{"--time", "inf"}, "The value of --time [inf] is not"},
        {{"--time", "1e400"}, "The value of --time [1e400] is not"},
        {{"--time", "12s"}, "The value of --time [12s] is not"},
        {{"--time", ""}, "The value of --time [] is not"},
        {{"--frames", "1"}, nullptr},
        {{"--frames", "100000"}, nullptr},
        {{"--frames", "0"}, "The value of --frames [0] is not a whole number of frames from 1 to 100000"},
        {{"--frames", "100001"}, "The value of --frames [100001] is not"},
        {{"--frames", "2.5"}, "The value of --frames [2.5] is not"},
        {{"--frames", "-3"}, "The value of --frames [-3] is not"},
        {{"--frames", "ten"}, "The value of --frames [ten] is not"},
        {{"--fps", "240"}, nullptr},
        {{"--fps", "0.5"}, nullptr},
        {{"--fps", "0"}, "The value of --fps [0] is not a number of frames per second above 0, up to 240"},
        {{"--fps", "241"}, "The value of --fps [241] is not"},
        {{"--fps", "-inf"}, "The value of --fps [-inf] is not"},
    };
    const FatalErrorCleanup previous = setFatalErrorCleanup([] {});
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        bool refused = false;
        try {
            parse(c.arguments);
        } catch (const FatalError&) {
            refused = true;
        }
        const std::string output = testing::internal::GetCapturedStdout();
        // This checks both directions: a row with a text must throw, and a row without one must
        // not.
        EXPECT_EQ(refused, c.refusal != nullptr) << c.arguments[0] << " " << c.arguments[1];
        if (c.refusal) {
            EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
        }
    }
    setFatalErrorCleanup(previous);
    const CommandLineOptions options = parse({"--time", "12.5", "--frames", "3", "--fps", "60"});
    // No --run_headless is given here; --frames alone turns it on.
    EXPECT_TRUE(options.hasTime && options.runHeadless) << "a sequence is written by a headless run";
    EXPECT_EQ(options.timeSeconds, 12.5);
    EXPECT_EQ(options.frames, 3u);
    EXPECT_EQ(options.framesPerSecond, 60.0);
}

namespace {
// The ERROR line of a refused command line, or "" when it was taken, and everything it printed.
std::string refusalOf(std::vector<const char*> arguments, std::string& output,
                      CommandLineOptions* taken = nullptr) {
    // The exchange of the cleanup and the capture surround the parse, and both are undone after
    // the try block, so they end the same way whether the arguments were taken or refused.
    const FatalErrorCleanup previous = setFatalErrorCleanup([] {});
    std::string refusal;
    testing::internal::CaptureStdout();
    try {
        const CommandLineOptions options = parse(arguments);
        // The options are handed over only when the parse succeeds. After a refusal the caller's
        // object keeps what it held before.
        if (taken != nullptr) {
            *taken = options;
        }
    } catch (const FatalError& error) {
        refusal = error.what();
    }
    output = testing::internal::GetCapturedStdout();
    setFatalErrorCleanup(previous);
    return refusal;
}
} // namespace

// Every moment a run draws lies within the animation's bound, checked before any frame: the last frame of a
// sequence, not each switch alone.
TEST(CommandLine, TheLastFrameOfASequenceLiesWithinTheBound) {
    // The last frame falls at time + (frames - 1) / fps. Two frames at 0.0002 per second give 1 /
    // 0.0002 = 5000 s. Without --fps the spacing is 1/30 s, so a second frame after 3600 s falls
    // at 3600.03. From 3200 s, 99999 / 240 adds 416.66. A single frame adds 0 / fps = 0, so even a
    // tiny rate is accepted there.
    const struct {
        std::vector<const char*> arguments;
        const char* refusal; // nullptr: taken
    } cases[] = {
        {{"--time", "0", "--frames", "2", "--fps", "1e-300"},
         "The last frame of the sequence would fall at 1e+300 s (--time 0 + (--frames 2 - 1) / --fps "
         "1e-300), "
         "past the 3600 s"},
        {{"--frames", "2", "--fps", "0.0002"}, "would fall at 5000 s"},
        {{"--time", "3600", "--frames", "2"}, "would fall at 3600.03 s"},
        {{"--time", "3200", "--frames", "100000", "--fps", "240"}, "would fall at 3616.66"},
        {{"--time", "3599", "--frames", "31", "--fps", "30"}, nullptr}, // the last frame at 3600 s exactly
        {{"--time", "3600", "--frames", "1", "--fps", "1e-300"}, nullptr},
        {{"--frames", "100000", "--fps", "240"}, nullptr},
    };
    for (const auto& c : cases) {
        std::string output;
        const std::string refusal = refusalOf(c.arguments, output);
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, "") << c.arguments[1];
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        }
    }
}

// A sequence is the same every time: without --time it starts at 0, and says so; --fps without a chosen
// moment has nothing to space, and says so.
TEST(CommandLine, HowTheMomentsAreTakenIsSaid) {
    // hasTime is what the parser leaves behind, not whether --time was typed: the first row has no
    // --time, yet a sequence fixes its start at 0 and so sets it. In the second row nothing fixes
    // a moment and it stays false.
    const struct {
        std::vector<const char*> arguments;
        const char* said;
        bool hasTime;
    } cases[] = {
        {{"--frames", "2", "--fps", "0.5"},
         "LOG:     The sequence starts at 0 s of the animation, as --time is not given",
         true},
        {{"--fps", "60"}, "WARNING: --fps is taken with --time or --frames only: it is ignored", false},
        {{"--time", "4", "--fps", "10"},
         "LOG:     Each frame is 0.1 s of animation after the one before, from 4 s",
         true},
        {{"--time", "4", "--frames", "2"}, "", true},
        {{"--run_headless"}, "", false},
    };
    for (const auto& c : cases) {
        std::string output;
        CommandLineOptions options;
        EXPECT_EQ(refusalOf(c.arguments, output, &options), "");
        // An empty text means that nothing at all may be printed. It needs its own branch because
        // searching for an empty string succeeds in any output.
        if (*c.said != '\0') {
            EXPECT_NE(output.find(c.said), std::string::npos) << output;
        } else {
            EXPECT_EQ(output, "");
        }
        EXPECT_EQ(options.hasTime, c.hasTime) << c.arguments[0];
        // Only a row that begins with --frames leaves --time out, so only there is the start known
        // to be 0. The conversion to std::string makes the comparison one of text and not of
        // pointers.
        if (options.frames > 0 && c.arguments[0] == std::string("--frames")) {
            EXPECT_EQ(options.timeSeconds, 0.0);
        }
    }
}

// An argument is outside text: a line break in it cannot forge a line of its own.
TEST(CommandLine, AnArgumentCannotForgeALogLine) {
    std::string output;
    // One line break sits in an unknown argument and one in the value of a known switch, so both
    // ways of carrying outside text into the parser are tried.
    refusalOf({"--bogus\nERROR:   forged", "--init_camera", "x\nERROR: forged"}, output);
    // The search includes the line break: the words may appear inside a line, as the next check
    // expects with "?" in place of the break, but not at the start of one.
    EXPECT_EQ(output.find("\nERROR:   forged"), std::string::npos) << output;
    EXPECT_NE(output.find("Unknown command-line argument [--bogus?ERROR:   forged] is ignored"),
              std::string::npos)
        << output;
    // --overwrite is a switch without a value, and it sets replaceFrames.
    const CommandLineOptions options = parse({"--overwrite"});
    EXPECT_TRUE(options.replaceFrames);
}

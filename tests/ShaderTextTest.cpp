/*
 * Checks the handling of shader text around a compile. Before it, byte-order marks and line ends
 * are evened out, unusable bytes are found, and a source is joined with its includes into one
 * string, the build input, which can be split again. After it, a compiler's log is turned into
 * problems with a file and a line. The logs are literals and the shaders small files in a
 * temporary folder, so the expected results are exact. Most tests are tables of cases run through
 * one function.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "FileInput.h"
#include "ShaderText.h"
#include "TestBasics.h"

namespace {

// A shader folder of a temporary directory with the given files.
struct ShaderFolder {
    // Has to stay the first member: members are initialised in the order of their declaration, and
    // the folder's path is made from this one.
    TemporaryDirectory directory;
    // One level below the temporary directory, so that a test can put a file beside the shader
    // folder, outside it but within reach of "../".
    std::filesystem::path folder = directory.path / "shaders";
    explicit ShaderFolder(const std::vector<std::pair<std::string, std::string>>& files) {
        // Creates the parent as well. The "common" folder is there even when no file is put in it,
        // which the case that includes a folder by name needs.
        std::filesystem::create_directories(folder / "common");
        for (const auto& [name, text] : files) {
            writeFile(folder / name, text);
        }
    }
    std::string path(const std::string& name) const { return (folder / name).string(); }
    std::string input(const std::string& name) const {
        std::string text;
        std::string reason;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void. After a failure the text is returned as it was left.
        EXPECT_TRUE(readShaderBuildInput(path(name), text, reason)) << reason;
        return text;
    }
};

// Looks an include up by name, so the tests do not depend on the order in which includes were
// gathered. The pointer goes into the given input and is valid only as long as that lives
// unchanged; nullptr means the name is not there.
const ShaderInclude* findInclude(const ShaderBuildInput& input, const std::string& name) {
    for (const ShaderInclude& include : input.includes) {
        if (include.name == name) {
            return &include;
        }
    }
    return nullptr;
}

} // namespace

TEST(ShaderText, AByteOrderMarkAndEveryLineEndAreReadAsACompilerReadsThem) {
    // A carriage return with a newline after it is one line end, and either of them alone is one
    // too. So "a\r\rb" and "a\n\rb" both have an empty line in the middle. Getting this wrong
    // would shift the line numbers in every later message.
    const struct {
        const char* given;
        const char* read;
    } cases[] = {
        {"\xEF\xBB\xBF#version 450\n", "#version 450\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r", "a\nb\n"},
        {"a\r\rb", "a\n\nb"},
        {"a\n\rb", "a\n\nb"},
        {"\xEF\xBB", "\xEF\xBB"}, // not a whole mark
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compilerText(c.given), c.read) << c.given;
    }
}

TEST(ShaderText, AByteNoShaderCanHoldIsFoundAtItsLineAndColumn) {
    const struct {
        std::string text;
        int line;
        std::string message;
    } cases[] = {
        {"void main() {}\n", 0, ""},
        {"tab\tvertical\vfeed\f ok // caf\xC3\xA9\n", 0, ""},
        {std::string("ab\ncd\0e", 7), 2, "column 3: byte 0x00 (NUL) cannot be in a shader"},
        {"\x1b[31m", 1, "column 1: byte 0x1B cannot be in a shader"},
        {"x\n\n  \x7f", 3, "column 3: byte 0x7F cannot be in a shader"},
    };
    for (const auto& c : cases) {
        const ShaderProblem problem = unusableByte(c.text, "s.frag");
        EXPECT_EQ(problem.line, c.line) << c.message;
        EXPECT_EQ(problem.text, c.message);
    }
}

TEST(ShaderText, AFileWithoutIncludesIsItsOwnBuildInput) {
    // The word #include stands behind //, so it is no directive and no file is looked for; the
    // folder in the path need not exist.
    const std::string source = "#version 450\n// #include is only a comment here: \"x\"\nvoid main() {}\n";
    EXPECT_EQ(withShaderIncludes(source, "/nowhere/a.frag"), source);
    // A text without includes can be split like any other build input, so callers need not know
    // which kind they hold.
    EXPECT_TRUE(splitShaderBuildInput(source).includes.empty());
    EXPECT_EQ(splitShaderBuildInput(source).source, source);
}

TEST(ShaderText, IncludesAreReadFromTheShaderFolderWithWhatTheyInclude) {
    // The file in common names "c.glsl", which lies in the shader folder itself: names count from
    // that folder and not from the folder of the including file. Blanks around the # are allowed,
    // as the first directive shows.
    ShaderFolder shaders(
        {{"main.frag", "#version 450\n  #  include \"a.glsl\"\n#include \"common/b.glsl\"\n"},
         {"a.glsl", "#include \"common/b.glsl\"\nfloat a;\n"},
         {"common/b.glsl", "#include \"c.glsl\"\nfloat b;\n"},
         {"c.glsl", "float c;\n"}});
    const ShaderBuildInput input = splitShaderBuildInput(shaders.input("main.frag"));
    // The directives stay in the source as written. Included texts are carried beside it and not
    // pasted in, which keeps the line numbers of the main file.
    EXPECT_EQ(input.source, "#version 450\n  #  include \"a.glsl\"\n#include \"common/b.glsl\"\n");
    // common/b.glsl is reached twice, from main.frag and from a.glsl.
    ASSERT_EQ(input.includes.size(), 3u); // each file once
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"a.glsl", "#include \"common/b.glsl\"\nfloat a;\n"},
             {"common/b.glsl", "#include \"c.glsl\"\nfloat b;\n"},
             {"c.glsl", "float c;\n"}}) {
        const ShaderInclude* include = findInclude(input, name);
        ASSERT_NE(include, nullptr) << name;
        EXPECT_EQ(include->content, content);
        EXPECT_EQ(include->refusal, "");
        EXPECT_EQ(include->path, shaders.path(name));
    }
    // Takes the joined text, not the name of a file, and gives a path for each of the three
    // includes.
    EXPECT_EQ(shaderIncludePaths(shaders.input("main.frag")).size(), 3u);
}

// Only files of the shader folder are read; every other name is refused, saying why, and nothing outside
// is read.
TEST(ShaderText, IncludesOutsideTheShaderFolderAndUnreadableOnesAreRefused) {
    // The second file has its NUL at byte 7, after "float" and a blank. The length of 10 is given
    // because a literal would end there.
    ShaderFolder shaders({{"ok.glsl", "float ok;\n"}, {"nul.glsl", std::string("float \0x;\n", 10)}});
    // This file exists and can be read, so a refusal has to come from the form of the name and
    // cannot be mistaken for a missing file.
    writeFile(shaders.directory.path / "secret.glsl", "outside");
    // A name is kept as it stands in the directive, down to both backslashes, since nothing is
    // unescaped. "common/../../secret.glsl" goes down one folder and up two, so looking only at
    // the start of a name would not be enough to refuse it.
    const struct {
        std::string directive;
        std::string name;
        std::string refusal; // a part of it
    } cases[] = {
        {"#include \"ok.glsl\"", "ok.glsl", ""},
        {"#include \"../secret.glsl\"", "../secret.glsl", "leads out of the shader folder"},
        {"#include \"common/../../secret.glsl\"", "common/../../secret.glsl",
         "leads out of the shader folder"},
        {"#include \"" + (shaders.directory.path / "secret.glsl").string() + "\"",
         (shaders.directory.path / "secret.glsl").string(), "is an absolute path"},
        {"#include \"C:/secret.glsl\"", "C:/secret.glsl", "is an absolute path"},
        {"#include \"common\\\\x.glsl\"", "common\\\\x.glsl", "use /"},
        {"#include <ok.glsl>", "ok.glsl", "only #include \"name\" is taken"},
        {"#include \"\"", "", "names no file"},
        {"#include \"common//x.glsl\"", "common//x.glsl", "an empty folder name"},
        {"#include \"missing.glsl\"", "missing.glsl", "cannot be read"},
        {"#include \"common\"", "common", "cannot be read"}, // a folder
        {"#include \"nul.glsl\"", "nul.glsl",
         "nul.glsl:1: error: column 7: byte 0x00 (NUL) cannot be in a shader"},
        {"#include \"" + std::string(300, 'x') + "\"", std::string(300, 'x'), "longer than 255 bytes"},
    };
    for (const auto& c : cases) {
        const ShaderBuildInput input =
            splitShaderBuildInput(withShaderIncludes(c.directive + "\n", shaders.path("main.frag")));
        // A refused include is still recorded, with its reason and no content, so that the problem
        // can be told later at the line of the directive.
        ASSERT_EQ(input.includes.size(), 1u) << c.directive;
        const ShaderInclude& include = input.includes[0];
        EXPECT_EQ(include.name, c.name);
        if (c.refusal.empty()) {
            EXPECT_EQ(include.refusal, "") << c.directive;
            EXPECT_EQ(include.content, "float ok;\n");
        } else {
            // Only a part is compared, as some reasons hold the path of the temporary directory,
            // which differs from run to run.
            EXPECT_NE(include.refusal.find(c.refusal), std::string::npos)
                << c.directive << ": " << include.refusal;
            EXPECT_EQ(include.content, "") << c.directive;
        }
    }
}

// A file that includes itself, or a chain deeper than the bound, reads each file once and stops.
TEST(ShaderText, IncludesThatIncludeThemselvesOrNestTooDeepEnd) {
    std::vector<std::pair<std::string, std::string>> files = {{"self.glsl", "#include \"self.glsl\"\n"}};
    // Four files more than the bound allows, each naming the next. The last one names a file that
    // is not there, but reading stops well before it.
    for (size_t i = 0; i < maxShaderIncludeDepth + 4; ++i) {
        files.emplace_back("chain" + std::to_string(i) + ".glsl",
                           "#include \"chain" + std::to_string(i + 1) + ".glsl\"\n");
    }
    ShaderFolder shaders(files);
    const ShaderBuildInput self =
        splitShaderBuildInput(withShaderIncludes("#include \"self.glsl\"\n", shaders.path("main.frag")));
    // The name is met twice, in the main text and in the file itself, yet there is one entry.
    EXPECT_EQ(self.includes.size(), 1u);
    const ShaderBuildInput chain =
        splitShaderBuildInput(withShaderIncludes("#include \"chain0.glsl\"\n", shaders.path("main.frag")));
    // chain0 is the first level, so the last file read is the one numbered maxShaderIncludeDepth -
    // 1.
    EXPECT_EQ(chain.includes.size(), maxShaderIncludeDepth);
}

TEST(ShaderText, ProblemsAreSaidAsCompilersSayThem) {
    // An include that was refused: name, path, no content, and the reason. The reason takes the
    // place of the compiler's general remark that it could not process the directive.
    const std::vector<ShaderInclude> includes = {
        {"gone.glsl", "s/gone.glsl", "", "s/gone.glsl cannot be read"}};
    // Lines that only say that compilation ended or how many errors there were are dropped. A
    // message without a place is put on the main file with no line number, and the colon of a
    // drive letter does not end a file name. An indented line belongs to the message before it and
    // is joined to it with one blank. A message with nothing in it still keeps its place.
    const struct {
        std::string log;
        std::vector<std::string> problems;
    } cases[] = {
        {"ERROR: s/a.frag:83: 'x' : undeclared identifier \nERROR: s/a.frag:83: '' : compilation terminated "
         "\n"
         "ERROR: 2 compilation errors.  No code generated.\n\n",
         {"s/a.frag:83: error: 'x' : undeclared identifier"}},
        {"WARNING: s/inc.glsl:2: '#extension' : extension not supported: GL_foo\n",
         {"s/inc.glsl:2: warning: '#extension' : extension not supported: GL_foo"}},
        {"ERROR: #version: ES shaders for SPIR-V require version 310 or higher\n",
         {"s/a.frag: error: #version: ES shaders for SPIR-V require version 310 or higher"}},
        {"ERROR: Linking fragment stage: Missing entry point: Each stage requires one entry point\n",
         {"s/a.frag: error: Linking fragment stage: Missing entry point: Each stage requires one entry "
          "point"}},
        {"ERROR: C:\\work\\s\\a.frag:7: 'y' : syntax error\n",
         {"C:\\work\\s\\a.frag:7: error: 'y' : syntax error"}},
        {"ERROR: s/a.frag:3: '#include' : Could not process include directive for header name: gone.glsl\n",
         {"s/a.frag:3: error: #include \"gone.glsl\": s/gone.glsl cannot be read"}},
        {"ERROR: s/a.frag:4: '' :   \n", {"s/a.frag:4: error: "}},
        {"ERROR: s/a.frag:1: 'a' : first\n  more of it\nERROR: s/a.frag:2: 'b' : second\n",
         {"s/a.frag:1: error: 'a' : first more of it", "s/a.frag:2: error: 'b' : second"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> problems;
        // The second argument is the main file, used for messages that name no place of their own.
        for (const ShaderProblem& problem : problemsOfCompilerLog(c.log, "s/a.frag", includes)) {
            problems.push_back(shaderProblemText(problem));
        }
        EXPECT_EQ(problems, c.problems) << c.log;
    }
}

// A log line of any length (a source of one long word, an #error of thousands of words) is read in one pass.
TEST(ShaderText, ALogLineOfAnyLengthIsRead) {
    const std::string word(2000000, 'x');
    // The first line has a place and the second has none, so both ways of reading a line meet the
    // word of two million characters. It must come back whole, not cut short.
    const std::vector<ShaderProblem> problems = problemsOfCompilerLog(
        "ERROR: s/a.frag:5: '" + word + "' : undeclared identifier\nERROR: " + word + "\n", "s/a.frag", {});
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].line, 5);
    EXPECT_EQ(problems[0].text, "'" + word + "' : undeclared identifier");
    EXPECT_EQ(problems[1].file, "s/a.frag");
    EXPECT_EQ(problems[1].text, word);
}

TEST(ShaderText, ADeclarationIsFoundInTheFileOrWhatItIncludes) {
    ShaderFolder shaders(
        {{"main.frag", "#version 450\n#include \"u.glsl\"\nlayout(location = 2) in vec3 normal;\n"
                       "void main() { vec3 n = normal; }\n"},
         {"u.glsl", "// the block\nlayout(binding = 0) uniform Block {\n    vec4 c;\n} block;\n"}});
    const struct {
        std::string identifier;
        std::string file;
        int line;
    } cases[] = {
        {"normal", "main.frag", 3}, {"Block", "u.glsl", 2},
        {"block", "u.glsl", 4}, // named only where the block ends
        {"norm", "main.frag", 0},   {"", "main.frag", 0},
    };
    for (const auto& c : cases) {
        // Given only a path, so the shader and its include are read from disk.
        const ShaderProblem where = declarationOf(shaders.path("main.frag"), c.identifier);
        EXPECT_EQ(where.file, shaders.path(c.file)) << c.identifier;
        EXPECT_EQ(where.line, c.line) << c.identifier;
    }
}

TEST(ShaderText, NamesInsideTheWorkingDirectoryAreRelative) {
    const std::filesystem::path here = std::filesystem::current_path();
    EXPECT_EQ(shaderDisplayName((here / "assets/shaders/texture.frag").string()),
              "assets/shaders/texture.frag");
    EXPECT_EQ(shaderDisplayName("assets/shaders/./texture.frag"), "assets/shaders/texture.frag");
    // A file outside keeps its full path and is not turned into a name with "../" in it.
    EXPECT_EQ(shaderDisplayName((here.parent_path() / "elsewhere.frag").string()),
              (here.parent_path() / "elsewhere.frag").string());
}

#pragma once
// What a shader is built from, and what is said about it. A shader file may name other files of its folder
// with `#include "name.glsl"`; the program reads them with it, at the same moment, into one text (its build
// input), so that a build, the SPIR-V kept for a source and a reload's comparison of what changed all see
// the file and its includes as one. The compiler takes the includes from that text and never from the disk.
// Every problem is said the way compilers say it, so that editors and terminals can jump to it:
// "assets/shaders/water.tese:83: error: TEXT".

#include <string>
#include <vector>

// How deep includes may nest (a file that includes itself meets this bound).
constexpr size_t maxShaderIncludeDepth = 8;
// How many files one shader may include, all nested levels together.
constexpr size_t maxShaderIncludes = 64;

struct ShaderInclude {
    std::string name;    // as the directive writes it
    std::string path;    // the shader folder's file it names, as messages name it
    std::string content; // when read
    std::string refusal; // why it was not read: the directive is refused with this
};

struct ShaderBuildInput {
    std::string source; // the file's own text
    std::vector<ShaderInclude> includes;
};

// The build input of the file `path` whose text is `source`: the text itself when no line of it includes
// anything, else the text with every file its include lines name (and theirs), read now.
std::string withShaderIncludes(const std::string& source, const std::string& path);
// Reads `path` (a regular file of at most maxShaderFileBytes) with its includes; false with the reason when
// the file itself cannot be read.
bool readShaderBuildInput(const std::string& path, std::string& input, std::string& reason);
// The parts of a build input.
ShaderBuildInput splitShaderBuildInput(const std::string& input);
// The files a build input's include lines named and read, by path.
std::vector<std::string> shaderIncludePaths(const std::string& input);

// The text a shader compiler takes: a UTF-8 byte-order mark dropped, CR LF and lone CR line ends made LF.
std::string compilerText(const std::string& text);

// One problem in a shader's source, as compilers print it.
struct ShaderProblem {
    std::string file;
    int line = 0; // 0: the problem has no line
    bool warning = false;
    std::string text;
};
// The first byte of `text` (a text of the file `file`) that cannot stand in a shader, as a problem at its
// line
// ("column 7: byte 0x00 (NUL) cannot be in a shader"); line 0 when every byte can.
ShaderProblem unusableByte(const std::string& text, const std::string& file);
// "FILE:LINE: error: TEXT" ("warning:" for warnings; without ":LINE" when it has none).
std::string shaderProblemText(const ShaderProblem& problem);
// The problems, one a line.
std::string shaderProblemsText(const std::vector<ShaderProblem>& problems);
// The problems in a glslang info log, in order, without its closing count and the lines that only say the
// compile stopped. `name` stands for lines that name no file; a refused include's message says why, from
// `includes`.
std::vector<ShaderProblem> problemsOfCompilerLog(const std::string& log, const std::string& name,
                                                 const std::vector<ShaderInclude>& includes);
// The name messages give the file at `path`: relative to the working directory when it lies inside it.
std::string shaderDisplayName(const std::string& path);
// The line (1 on) of the declaration of `identifier` in the shader file at `path` or one of its includes, and
// the file it is in; line 0 when none is found.
ShaderProblem declarationOf(const std::string& path, const std::string& identifier);

/*
 * Gathers a shader and the files it includes into one string, takes that string apart again, and
 * turns compiler logs into problems with a file and a line. `withShaderIncludes` appends a marker
 * and four fields per include to the source, and `splitShaderBuildInput` reads them back in the
 * same order. An include that is not taken stays in the string with its reason, which
 * `problemsOfCompilerLog` later puts in place of the compiler's own message. Line counting runs on
 * text that `compilerText` has normalised, so that '\n' is the one line end to look for.
 */
#include "ShaderText.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <set>

#include "FileAccess.h"
#include "FileInput.h"

namespace {

// Between a file's own text and what it includes in a build input. A shader cannot hold a NUL byte, so no
// file read as a shader can be mistaken for the part after it.
const std::string includesMarker("\0\x01includes\x01\0", 12);
// All the files one shader includes, together.
constexpr size_t maxIncludedBytes = 4 * maxShaderFileBytes;

// One include as written: `name` is the text between the delimiters, not yet checked by
// `refusedName`.
struct IncludeLine {
    std::string name;
    bool system = false; // `#include <name>`
};

// The names the include lines of `text` give, in order. Lines inside comments or inactive #if blocks count
// too: such a name is read for nothing, but the compiler only asks for what it meets.
std::vector<IncludeLine> includeLines(const std::string& text) {
    std::vector<IncludeLine> lines;
    size_t at = 0;
    while (at < text.size()) {
        // The last line may have no '\n'; find then gives npos and the minimum makes `end` the
        // size of the text.
        const size_t end = std::min(text.find('\n', at), text.size());
        size_t i = at;
        const auto skipBlanks = [&] {
            while (i < end && (text[i] == ' ' || text[i] == '\t')) {
                ++i;
            }
        };
        skipBlanks();
        if (i < end && text[i] == '#') {
            ++i;
            skipBlanks();
            // "include" holds no '\n', so the comparison cannot match across a line end, and near
            // the end of the text it compares what is left. `#  include "a.glsl"` gets through, as
            // blanks are skipped on both sides of the `#`.
            if (text.compare(i, 7, "include") == 0) {
                i += 7;
                skipBlanks();
                if (i < end && (text[i] == '"' || text[i] == '<')) {
                    const char close = text[i] == '"' ? '"' : '>';
                    const size_t nameEnd = text.find(close, i + 1);
                    // The closing delimiter must stand on the same line; otherwise a quote further
                    // down would make a name of several lines.
                    if (nameEnd != std::string::npos && nameEnd < end) {
                        lines.push_back({text.substr(i + 1, nameEnd - i - 1), close == '>'});
                    }
                }
            }
        }
        at = end + 1;
    }
    return lines;
}

// Why an include's name does not name a file of the shader folder; "" when it does.
std::string refusedName(const IncludeLine& include) {
    const std::string& name = include.name;
    if (include.system) {
        return "only #include \"name\" is taken, naming a file of the shader folder";
    }
    if (name.empty()) {
        return "it names no file";
    }
    if (name.size() > 255) {
        return "its name is longer than 255 bytes";
    }
    // Any colon is refused, which covers Windows drive letters wherever they stand.
    if (name.front() == '/' || name.find(':') != std::string::npos) {
        return "it is an absolute path, and includes name files of the shader folder";
    }
    if (name.find('\\') != std::string::npos) {
        return "it uses \\ between folders; use /";
    }
    size_t start = 0;
    // `<=` gives a name ending in '/' one more turn: for "a/" the segments are "a" and then "",
    // which is refused as an empty folder name. Whole segments are compared, so "..a" is an
    // ordinary name while "a/../b" is refused.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string segment = name.substr(start, end - start);
        if (segment == "..") {
            return "it leads out of the shader folder";
        }
        if (segment.empty()) {
            return "it has an empty folder name";
        }
        start = end + 1;
    }
    return "";
}

// Each field ends in a NUL, also an empty one, so that `splitShaderBuildInput` can tell an empty
// field from a missing one.
void appendField(std::string& to, const std::string& field) {
    to += field;
    to += '\0';
}

std::string byteName(unsigned char byte) {
    char text[32];
    std::snprintf(text, sizeof text, "byte 0x%02X%s", byte, byte == 0 ? " (NUL)" : "");
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "FILE:LINE: REST", the file the shortest text before such a colon (a Windows path has colons of its own).
// Read by hand, in one pass: the log holds whatever a hostile source makes the compiler say, of any length.
bool splitLocation(const std::string& row, std::string& file, int& line, std::string& rest) {
    for (size_t colon = row.find(':', 1); colon != std::string::npos; colon = row.find(':', colon + 1)) {
        size_t end = colon + 1;
        while (end < row.size() && isDigit(row[end])) {
            ++end;
        }
        if (end > colon + 1 && row.compare(end, 2, ": ") == 0) {
            file = row.substr(0, colon);
            // At most nine digits are converted: 999999999 fits an int, whereas a longer run could
            // make stoi throw.
            line = std::stoi(row.substr(colon + 1, std::min<size_t>(end - colon - 1, 9)));
            rest = row.substr(end + 2);
            return true;
        }
    }
    return false;
}

// glslang's closing count ("2 compilation errors.  No code generated.").
bool isCompileCount(const std::string& row) {
    // The leading digit and the length limit keep a real message that happens to quote these words
    // from being dropped as the count.
    return !row.empty() && isDigit(row[0]) && row.find(" compilation error") != std::string::npos &&
           row.find("No code generated.") != std::string::npos && row.size() < 80;
}

// The start of the message once its location is cut off; what follows it is the header's name.
const std::string refusedIncludeText = "'#include' : Could not process include directive for header name: ";

bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Finds `word` as a whole identifier and goes on after a partial hit: "in" is not found in "int
// main()", but is in "in vec3 p;". `declarationOf` keeps an empty word from getting here.
bool hasWord(const std::string& line, const std::string& word) {
    for (size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
        const bool startsWord = at == 0 || !isIdentifierChar(line[at - 1]);
        const bool endsWord = at + word.size() >= line.size() || !isIdentifierChar(line[at + word.size()]);
        if (startsWord && endsWord) {
            return true;
        }
    }
    return false;
}

// A guess from qualifiers on the same line, not a parse: "uniform vec4 tint;" counts, "c = tint;"
// does not.
bool looksLikeDeclaration(const std::string& line) {
    for (const char* word : {"layout", "in", "out", "uniform", "buffer", "patch", "flat", "shared"}) {
        if (hasWord(line, word)) {
            return true;
        }
    }
    return false;
}

// The line of `text` that declares `identifier`, or else the first that names it outside a line comment; 0
// when none does.
int declarationLine(const std::string& text, const std::string& identifier) {
    int line = 0;
    int firstMention = 0;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string row = text.substr(at, end - at);
        row = row.substr(0, row.find("//")); // a name in a comment declares nothing
        ++line;
        if (hasWord(row, identifier)) {
            if (looksLikeDeclaration(row)) {
                return line;
            }
            firstMention = firstMention == 0 ? line : firstMention;
        }
        at = end + 1;
    }
    return firstMention;
}

} // namespace

std::string shaderDisplayName(const std::string& path) {
    const std::filesystem::path given = pathFromUtf8(path);
    if (!given.is_absolute()) {
        // The path is tidied as text without looking at the disk: "shaders/../a.frag" becomes
        // "a.frag".
        return utf8FromPath(given.lexically_normal());
    }
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) {
        return path;
    }
    const std::filesystem::path relative = given.lexically_normal().lexically_relative(here);
    // Empty when no relative path exists, such as between two drives; a leading ".." means the
    // file lies outside the current folder. Both keep the path as given, which is clearer than a
    // climb through parent folders.
    if (relative.empty() || *relative.begin() == "..") {
        return path;
    }
    return utf8FromPath(relative);
}

std::string withShaderIncludes(const std::string& source, const std::string& path) {
    const std::vector<IncludeLine> first = includeLines(compilerText(source));
    // A shader without includes gets no marker, so its build input is its source byte for byte.
    if (first.empty()) {
        return source;
    }
    // Names are resolved from the shader's own folder at every depth, also those found inside an
    // included file in a subfolder.
    const std::filesystem::path folder = pathFromUtf8(path).parent_path();
    std::string input = source + includesMarker;
    std::set<std::string> seen;
    std::deque<std::pair<IncludeLine, size_t>> queue; // an include line, and how deep it lies
    for (const IncludeLine& line : first) {
        queue.emplace_back(line, 1);
    }
    size_t bytes = 0;
    while (!queue.empty()) {
        const auto [line, depth] = queue.front();
        queue.pop_front();
        // Each name is handled once, which also ends cycles of files including each other. The
        // delimiter is part of the key because `<a>` is refused where "a" may be taken, and one
        // must not hide the other.
        if (!seen.insert(std::string(line.system ? "<" : "\"") + line.name).second) {
            continue;
        }
        // The name is judged first, and a refused one is never opened; its path is still worked
        // out below, for the record.
        ShaderInclude include{line.name, "", "", refusedName(line)};
        const std::filesystem::path file = folder / pathFromUtf8(line.name);
        include.path = shaderDisplayName(utf8FromPath(file));
        // `seen` already holds the present name and counts refused ones too, so the first
        // `maxShaderIncludes` different names pass and the next is the first to be turned away.
        if (include.refusal.empty() && seen.size() > maxShaderIncludes) {
            include.refusal = "a shader may include at most " + std::to_string(maxShaderIncludes) + " files";
        }
        std::string reason;
        if (include.refusal.empty() &&
            !readRegularFile(utf8FromPath(file), maxShaderFileBytes, include.content, reason)) {
            include.refusal = include.path + " cannot be read: " + reason;
        }
        if (include.refusal.empty()) {
            // Besides reporting odd bytes, this keeps NUL out of the stored content, where it
            // would end the field early and shift all the fields after it.
            if (const ShaderProblem unusable = unusableByte(compilerText(include.content), include.path);
                unusable.line > 0) {
                // The sum takes in the file that breaks the limit and never goes down, so any file
                // read after it is refused as well. Four files of `maxShaderFileBytes` each reach
                // the limit exactly and still pass.
                include.refusal = shaderProblemText(unusable);
            } else if ((bytes += include.content.size()) > maxIncludedBytes) {
                include.refusal = "the included files together hold more than " +
                                  std::to_string(maxIncludedBytes) + " bytes";
            }
        }
        if (!include.refusal.empty()) {
            // A refused file leaves no text behind, so nothing of it can be compiled or searched,
            // and its own includes are not followed.
            include.content.clear();
        } else if (depth < maxShaderIncludeDepth) {
            // The shader's direct includes have depth 1. A file at `maxShaderIncludeDepth` is
            // still taken, but the includes inside it are not queued.
            for (const IncludeLine& nested : includeLines(compilerText(include.content))) {
                queue.emplace_back(nested, depth + 1);
            }
        }
        // Name, path, content, refusal: `splitShaderBuildInput` relies on this order and on there
        // being four. The content goes in as read, so users of it call `compilerText` themselves.
        appendField(input, include.name);
        appendField(input, include.path);
        appendField(input, include.content);
        appendField(input, include.refusal);
    }
    return input;
}

bool readShaderBuildInput(const std::string& path, std::string& input, std::string& reason) {
    std::string source;
    // On failure `input` is left as it was and `reason` comes from the read. A failing include
    // does not fail this call; it is recorded in the input instead.
    if (!readRegularFile(path, maxShaderFileBytes, source, reason)) {
        return false;
    }
    input = withShaderIncludes(source, path);
    return true;
}

ShaderBuildInput splitShaderBuildInput(const std::string& input) {
    ShaderBuildInput split;
    const size_t marker = input.find(includesMarker);
    if (marker == std::string::npos) {
        split.source = input;
        return split;
    }
    split.source = input.substr(0, marker);
    std::vector<std::string> fields;
    for (size_t at = marker + includesMarker.size(); at < input.size();) {
        const size_t end = input.find('\0', at);
        // Text after the last NUL is not a whole field and is dropped.
        if (end == std::string::npos) {
            break;
        }
        fields.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    // Whole records only: nine fields give two includes, and the ninth is ignored.
    for (size_t i = 0; i + 4 <= fields.size(); i += 4) {
        split.includes.push_back({fields[i], fields[i + 1], fields[i + 2], fields[i + 3]});
    }
    return split;
}

std::vector<std::string> shaderIncludePaths(const std::string& input) {
    std::vector<std::string> paths;
    for (const ShaderInclude& include : splitShaderBuildInput(input).includes) {
        // A refusal marks a file whose text is not in the input, so its path is left out.
        if (include.refusal.empty()) {
            paths.push_back(include.path);
        }
    }
    return paths;
}

std::string compilerText(const std::string& text) {
    // Drops a UTF-8 byte order mark, which would otherwise stand before a `#` on the first line
    // and hide it from `includeLines`.
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::string result;
    result.reserve(text.size() - start);
    for (size_t i = start; i < text.size(); ++i) {
        // "\r\n" and a lone '\r' both become one '\n': "a\r\nb\rc" turns into three lines.
        // Skipping the '\n' after a '\r' keeps Windows files from counting each line twice.
        if (text[i] == '\r') {
            result += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            result += text[i];
        }
    }
    return result;
}

ShaderProblem unusableByte(const std::string& text, const std::string& file) {
    int line = 1;
    int column = 1;
    for (const char c : text) {
        // Unsigned, because a plain char may be signed and bytes of UTF-8 text from 0x80 up would
        // then compare as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            ++line;
            column = 1;
            continue;
        }
        const bool control = byte < 0x20 && byte != '\t' && byte != '\v' && byte != '\f' && byte != '\r';
        if (control || byte == 0x7F) {
            // The column counts bytes from 1, with a tab as one: in "ab" followed by byte 0x01 it
            // is 3.
            return {file, line, false,
                    "column " + std::to_string(column) + ": " + byteName(byte) + " cannot be in a shader"};
        }
        ++column;
    }
    return {file, 0, false, ""};
}

std::string shaderProblemText(const ShaderProblem& problem) {
    return problem.file + (problem.line > 0 ? ":" + std::to_string(problem.line) : std::string()) + ": " +
           (problem.warning ? "warning: " : "error: ") + problem.text;
}

std::string shaderProblemsText(const std::vector<ShaderProblem>& problems) {
    std::string text;
    for (const ShaderProblem& problem : problems) {
        text += (text.empty() ? "" : "\n") + shaderProblemText(problem);
    }
    return text;
}

std::vector<ShaderProblem> problemsOfCompilerLog(const std::string& log, const std::string& name,
                                                 const std::vector<ShaderInclude>& includes) {
    std::vector<ShaderProblem> problems;
    size_t at = 0;
    while (at < log.size()) {
        const size_t end = std::min(log.find('\n', at), log.size());
        std::string row = log.substr(at, end - at);
        at = end + 1;
        while (!row.empty() && (row.back() == ' ' || row.back() == '\r')) {
            row.pop_back();
        }
        ShaderProblem problem{name, 0, false, ""};
        if (row.rfind("ERROR: ", 0) == 0) {
            row.erase(0, 7);
        } else if (row.rfind("WARNING: ", 0) == 0) {
            row.erase(0, 9);
            problem.warning = true;
        } else {
            // A row without a prefix continues the message before it and is joined on with a
            // space. Rows ahead of the first problem, such as a bare file name, have nothing to
            // join and are dropped.
            const size_t text = row.find_first_not_of(" \t");
            if (text != std::string::npos && !problems.empty()) {
                problems.back().text += " " + row.substr(text); // a message that goes on over more lines
            }
            continue;
        }
        if (std::string rest; splitLocation(row, problem.file, problem.line, rest)) {
            row = rest;
        }
        // Closing remarks, not problems of their own. The test comes before the empty token is cut
        // off, as it compares the row with that token still in place.
        if (isCompileCount(row) || row == "'' : compilation terminated") {
            continue;
        }
        if (row.rfind("'' :", 0) == 0) {
            const size_t text = row.find_first_not_of(' ', 4); // a message about no token in particular
            row = text == std::string::npos ? std::string() : row.substr(text);
        }
        if (row.rfind(refusedIncludeText, 0) == 0) {
            const std::string header = row.substr(refusedIncludeText.size());
            // Stands when no refused include has this name. Otherwise "../x.glsl" reads `#include
            // "../x.glsl": it leads out of the shader folder`.
            std::string reason = "no such file in the shader folder";
            for (const ShaderInclude& include : includes) {
                if (include.name == header && !include.refusal.empty()) {
                    reason = include.refusal;
                }
            }
            row = "#include \"" + header + "\": " + reason;
        }
        problem.text = row;
        problems.push_back(std::move(problem));
    }
    return problems;
}

ShaderProblem declarationOf(const std::string& path, const std::string& identifier) {
    ShaderProblem where{shaderDisplayName(path), 0, false, ""};
    std::string input;
    std::string reason;
    if (identifier.empty() || !readShaderBuildInput(path, input, reason)) {
        return where;
    }
    const ShaderBuildInput split = splitShaderBuildInput(input);
    // The shader's own text comes first, then the includes in the order they were gathered.
    // Refused ones have empty content and so match nothing.
    if ((where.line = declarationLine(compilerText(split.source), identifier)) > 0) {
        return where;
    }
    for (const ShaderInclude& include : split.includes) {
        if (const int line = declarationLine(compilerText(include.content), identifier); line > 0) {
            return {include.path, line, false, ""};
        }
    }
    return where;
}

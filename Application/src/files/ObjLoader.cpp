#include "ObjLoader.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "Diagnostics.h"
#include "FileInput.h"
#include "Triangulation.h"

namespace {

uint64_t floatBits(float value) {
    // -0 and +0 compare equal, so they must hash alike.
    const float normalised = value == 0.0f ? 0.0f : value;
    uint32_t bits;
    std::memcpy(&bits, &normalised, sizeof bits);
    return bits;
}

// Multiply-xorshift mixing of one more 32-bit word into the running hash.
void combine(uint64_t& seed, uint64_t value) {
    seed = (seed ^ value) * 0x9e3779b97f4a7c15ull;
    seed ^= seed >> 29;
}

void printMesh(const GeometryData& geometry) {
    std::cout << "Mesh Structure:" << std::endl << "----------------" << std::endl;
    std::cout << "Vertices (" << geometry.positions.size() << "):" << std::endl;
    for (size_t i = 0; i < geometry.positions.size(); ++i) {
        const auto& p = geometry.positions[i];
        const auto& n = geometry.normals[i];
        const auto& t = geometry.textureCoordinates[i];
        std::cout << "Vertex " << i << ": Position(" << p[0] << ", " << p[1] << ", " << p[2] << "), Normal("
                  << n[0] << ", " << n[1] << ", " << n[2] << "), TexCoord(" << t[0] << ", " << t[1] << ")"
                  << std::endl;
    }
    std::cout << "\nIndices (" << geometry.indices.size() << "):" << std::endl;
    for (size_t j = 0; j + 2 < geometry.indices.size(); j += 3) {
        std::cout << "Triangle " << j / 3 << ": " << geometry.indices[j] << ", " << geometry.indices[j + 1]
                  << ", " << geometry.indices[j + 2] << std::endl;
    }
}

// Open-addressing map from vertex key to vertex index: one flat table of indices, no allocation per vertex.
// The keys are the mesh's own vertex arrays, so a vertex is stored once.
class VertexIndexMap {
  public:
    VertexIndexMap(GeometryData& geometry, size_t expected) : geometry_(geometry) {
        size_t capacity = 16;
        while (capacity < expected * 2) {
            capacity *= 2;
        }
        slots_.assign(capacity, empty);
    }

    // The index of `key`, appending it to the mesh as the next vertex when new.
    uint32_t findOrInsert(const ObjVertexKey& key) {
        if ((geometry_.positions.size() + 1) * 2 > slots_.size()) {
            grow();
        }
        size_t slot = ObjVertexKeyHash{}(key) & (slots_.size() - 1);
        while (slots_[slot] != empty) {
            if (keyOf(slots_[slot]) == key) {
                return slots_[slot];
            }
            slot = (slot + 1) & (slots_.size() - 1);
        }
        slots_[slot] = static_cast<uint32_t>(geometry_.positions.size());
        geometry_.positions.push_back({key.position[0], key.position[1], key.position[2]});
        geometry_.normals.push_back({key.normal[0], key.normal[1], key.normal[2]});
        geometry_.textureCoordinates.push_back({key.textureCoordinate[0], key.textureCoordinate[1]});
        return slots_[slot];
    }

  private:
    static constexpr uint32_t empty = UINT32_MAX;

    ObjVertexKey keyOf(uint32_t index) const {
        ObjVertexKey key;
        std::memcpy(key.position, geometry_.positions[index].data(), sizeof key.position);
        std::memcpy(key.normal, geometry_.normals[index].data(), sizeof key.normal);
        std::memcpy(key.textureCoordinate, geometry_.textureCoordinates[index].data(),
                    sizeof key.textureCoordinate);
        return key;
    }

    void grow() {
        std::vector<uint32_t> old(slots_.size() * 2, empty);
        old.swap(slots_);
        old = {};
        for (uint32_t index = 0; index < geometry_.positions.size(); ++index) {
            size_t slot = ObjVertexKeyHash{}(keyOf(index)) & (slots_.size() - 1);
            while (slots_[slot] != empty) {
                slot = (slot + 1) & (slots_.size() - 1);
            }
            slots_[slot] = index;
        }
    }

    GeometryData& geometry_;
    std::vector<uint32_t> slots_;
};

// One face corner as 0-based indices into the file's attribute lists; -1 where the corner has no normal or
// texture coordinate.
struct ObjCorner {
    int32_t position = 0;
    int32_t textureCoordinate = -1;
    int32_t normal = -1;
};

// Under the size cap a file holds fewer attributes than an int32 counts.
static_assert(maxObjFileBytes / 4 < INT32_MAX);

// A token shown in a message: cut short, and with anything unprintable replaced.
std::string quoted(std::string_view token) {
    return "'" + printableExcerpt(token, 40) + "'";
}

// The line that starts at `offset`, which moves past its end. Exporters end lines with "\n", "\r\n" or, on
// classic Mac systems, "\r" alone; a '\' right before the end continues the line on the next one (the two
// are joined with a space, in `joined`). Counts the lines of the text read in `physicalLines`.
std::string_view nextLine(std::string_view text, size_t& offset, std::string& joined, size_t& physicalLines) {
    bool continued = false;
    joined.clear();
    for (;;) {
        size_t end = text.find_first_of("\r\n", offset);
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view piece = text.substr(offset, end - offset);
        ++physicalLines;
        offset = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
        const bool continues = !piece.empty() && piece.back() == '\\';
        if (continues) {
            piece.remove_suffix(1);
        }
        if (continues && offset < text.size()) {
            joined.append(piece);
            joined.push_back(' ');
            continued = true;
            continue;
        }
        if (!continued) {
            return piece;
        }
        joined.append(piece);
        return joined;
    }
}

// Editors on Windows start UTF-8 text with a byte-order mark; it is not part of the first statement.
std::string_view withoutByteOrderMark(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// Reads the text line by line. Only vertex data and faces are used; grouping, smoothing, material and
// free-form statements are skipped (a material library is never opened), and anything else is refused.
class ObjParser {
  public:
    ObjParser(std::string_view text, const std::string& path, size_t maxTriangles)
        : text_(withoutByteOrderMark(text)), path_(path), maxTriangles_(maxTriangles) {
        splitter_.workLeft = objTriangulationWorkPerByte * text.size() + objTriangulationWorkAtLeast;
    }

    GeometryData parse() {
        reserveFromCounts();
        VertexIndexMap vertexIndices(geometry_, std::min(positions_.capacity() / 3, cornerEstimate_) + 16);
        vertexIndices_ = &vertexIndices;
        size_t physicalLines = 0;
        std::string joined;
        for (size_t offset = 0; offset < text_.size();) {
            line_ = physicalLines + 1; // a joined line is named by its first
            parseLine(nextLine(text_, offset, joined, physicalLines));
        }
        vertexIndices_ = nullptr;
        reportSkipped(unknownStatements_,
                      "statement the reader does not use (an unknown statement or plain text)", "skipped");
        reportSkipped(shortFaces_, "face of fewer than three corners, which covers nothing", "skipped");
        reportSkipped(gluedComments_, "comment glued to a number", "read without the comment");
        if (geometry_.indices.empty()) {
            throw std::runtime_error(path_ + ": the model has no faces (it holds " + std::to_string(points_) +
                                     " points and " + std::to_string(lines_) + " lines)");
        }
        return std::move(geometry_);
    }

  private:
    // Lines the reader skips, of one kind: how many, and the first.
    struct Skipped {
        size_t count = 0;
        size_t firstLine = 0;
        std::string first;
    };

    void skip(Skipped& kind, std::string_view what) const {
        if (kind.count++ == 0) {
            kind.firstLine = line_;
            kind.first = quoted(what);
        }
    }

    // One WARNING per kind, not one per line: an exporter that writes a statement writes it everywhere.
    void reportSkipped(const Skipped& kind, const char* what, const char* done) const {
        if (kind.count == 0) {
            return;
        }
        LOG_WARNING(path_ + ": " + std::to_string(kind.count) +
                    (kind.count == 1 ? " line holds a " : " lines hold a ") + what + ", " + done +
                    "; the first is line " + std::to_string(kind.firstLine) + ": " + kind.first);
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(path_ + " line " + std::to_string(line_) + ": " + what);
    }

    // The attribute and index counts, so that every array is made once at its final size.
    void reserveFromCounts() {
        size_t positions = 0, normals = 0, textureCoordinates = 0, triangleCorners = 0;
        size_t physicalLines = 0;
        std::string joined;
        for (size_t offset = 0; offset < text_.size();) {
            const std::string_view line = nextLine(text_, offset, joined, physicalLines);
            if (line.size() > 2 && line[0] == 'v' && (line[1] == ' ' || line[1] == '\t')) {
                ++positions;
            } else if (line.size() > 2 && line[0] == 'v' && line[1] == 'n') {
                ++normals;
            } else if (line.size() > 2 && line[0] == 'v' && line[1] == 't') {
                ++textureCoordinates;
            } else if (line.size() > 2 && line[0] == 'f') {
                // The corners as the parser reads them: words up to a comment.
                const std::string_view face = line.substr(0, line.find('#'));
                const auto separates = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
                size_t corners = 0;
                for (size_t i = 1; i < face.size(); ++i) {
                    corners += separates(face[i - 1]) && !separates(face[i]) ? 1 : 0;
                }
                triangleCorners += corners >= 3 ? 3 * (corners - 2) : 0;
            }
        }
        if (triangleCorners / 3 > maxTriangles_) {
            throw std::runtime_error(path_ + ": the model has " + std::to_string(triangleCorners / 3) +
                                     " triangles, more than the " + std::to_string(maxTriangles_) +
                                     " a model may have (each is drawn in every frame)");
        }
        positions_.reserve(3 * positions);
        normals_.reserve(3 * normals);
        textureCoordinates_.reserve(2 * textureCoordinates);
        geometry_.indices.reserve(triangleCorners);
        cornerEstimate_ = triangleCorners;
    }

    // Splits `line` into words at spaces and tabs, up to a comment; returns how many (at most `capacity`,
    // with one more counted when there are more). A comment glued to a word ("3#") ends the line there, and
    // is noted in `glued`.
    static size_t split(std::string_view line, std::vector<std::string_view>& words, size_t capacity,
                        bool& glued) {
        glued = false;
        words.clear();
        size_t count = 0;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
                ++i;
            }
            if (i == line.size() || line[i] == '#') {
                break;
            }
            const size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '#') {
                ++i;
            }
            if (count == capacity) {
                return capacity + 1;
            }
            words.push_back(line.substr(start, i - start));
            ++count;
            if (i < line.size() && line[i] == '#') {
                glued = true;
                break;
            }
        }
        return count;
    }

    void parseLine(std::string_view line) {
        std::vector<std::string_view>& words = words_;
        bool glued = false;
        const size_t count = split(line, words, objMaxFaceCorners + 1, glued);
        if (count == 0) {
            return;
        }
        if (glued) {
            skip(gluedComments_, line.substr(0, line.find('#')));
        }
        const std::string_view keyword = words[0];
        if (keyword == "v") {
            readNumbers(words.data(), count, {3, 4, 6}, positions_, 3);
        } else if (keyword == "vn") {
            readNumbers(words.data(), count, {3}, normals_, 3);
        } else if (keyword == "vt") {
            readNumbers(words.data(), count, {1, 2, 3}, textureCoordinates_, 2);
        } else if (keyword == "f") {
            if (count > objMaxFaceCorners + 1) {
                fail("a face has more than " + std::to_string(objMaxFaceCorners) + " corners");
            }
            readFace(words.data() + 1, count - 1);
        } else if (keyword == "p" || keyword == "l") {
            ++(keyword == "p" ? points_ : lines_);
        } else if (!isSkippedStatement(keyword)) {
            skip(unknownStatements_, keyword);
        }
    }

    static bool isSkippedStatement(std::string_view keyword) {
        static constexpr std::string_view skipped[] = {
            "o",      "g",      "s",          "mg",        "usemtl", "mtllib", "l",        "p",        "vp",
            "cstype", "deg",    "bmat",       "step",      "curv",   "curv2",  "surf",     "parm",     "trim",
            "hole",   "scrv",   "sp",         "end",       "con",    "bevel",  "c_interp", "d_interp", "lod",
            "maplib", "usemap", "shadow_obj", "trace_obj", "ctech",  "stech"};
        for (std::string_view name : skipped) {
            if (keyword == name) {
                return true;
            }
        }
        return false;
    }

    // A number in the file must be finite as the float it becomes; "nan", "0,5" and "1e2x" are errors.
    float readNumber(std::string_view word) const {
        std::string_view digits = word;
        if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') {
            digits.remove_prefix(1);
        }
        double value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value) ||
            std::fabs(value) > FLT_MAX) {
            fail(quoted(word) + " is not a finite number");
        }
        return static_cast<float>(value);
    }

    void readNumbers(const std::string_view* words, size_t count, std::initializer_list<size_t> allowed,
                     std::vector<float>& values, size_t kept) {
        const size_t numbers = count - 1;
        if (std::find(allowed.begin(), allowed.end(), numbers) == allowed.end()) {
            fail(quoted(words[0]) + " has " + std::to_string(numbers) + " numbers");
        }
        for (size_t i = 0; i < kept; ++i) {
            values.push_back(i < numbers ? readNumber(words[1 + i]) : 0.0f);
        }
        for (size_t i = kept; i < numbers; ++i) {
            readNumber(words[1 + i]);
        }
    }

    // One index of a corner: 1-based, or negative counting back from the last one defined so far. Only
    // attributes defined before the face can be named.
    int32_t readIndex(std::string_view word, std::string_view part, size_t defined, const char* what) const {
        int64_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size()) {
            fail("face corner " + quoted(word) + " has an index that is not a whole number");
        }
        const int64_t index = value > 0 ? value - 1 : static_cast<int64_t>(defined) + value;
        if (value == 0 || index < 0 || index >= static_cast<int64_t>(defined)) {
            fail("face corner " + quoted(word) + " refers to " + what + " " + std::string(part) + ", but " +
                 std::to_string(defined) + " are defined before this line");
        }
        return static_cast<int32_t>(index);
    }

    ObjCorner readCorner(std::string_view word) const {
        std::string_view parts[3];
        size_t count = 0;
        for (size_t start = 0;; ++count) {
            const size_t slash = word.find('/', start);
            if (count == 3) {
                fail("face corner " + quoted(word) + " has more than three indices");
            }
            parts[count] = word.substr(start, slash == std::string_view::npos ? slash : slash - start);
            if (slash == std::string_view::npos) {
                ++count;
                break;
            }
            start = slash + 1;
        }
        // v, v/t, v//n or v/t/n. An empty index at the end ("1/", "1//", "1/2/") is left out, as the
        // common importers read it; the position must be there.
        while (count > 1 && parts[count - 1].empty()) {
            --count;
        }
        if (parts[0].empty()) {
            fail("face corner " + quoted(word) + " is incomplete");
        }
        ObjCorner corner;
        corner.position = readIndex(word, parts[0], positions_.size() / 3, "position");
        if (count > 1 && !parts[1].empty()) {
            corner.textureCoordinate =
                readIndex(word, parts[1], textureCoordinates_.size() / 2, "texture coordinate");
        }
        if (count > 2) {
            corner.normal = readIndex(word, parts[2], normals_.size() / 3, "normal");
        }
        return corner;
    }

    void readFace(const std::string_view* words, size_t count) {
        if (count < 3) {
            // A face of one or two corners covers nothing; its indices are still checked.
            for (size_t i = 0; i < count; ++i) {
                readCorner(words[i]);
            }
            skip(shortFaces_, count == 0 ? std::string_view("f") : words[count - 1]);
            return;
        }
        std::vector<ObjCorner>& corners = faceCorners_;
        std::vector<std::array<float, 3>>& positions = facePositions_;
        corners.resize(count);
        positions.resize(count);
        for (size_t i = 0; i < count; ++i) {
            corners[i] = readCorner(words[i]);
            std::memcpy(positions[i].data(), &positions_[3 * size_t(corners[i].position)], 3 * sizeof(float));
        }
        faceTriangles_.resize(3 * (count - 2));
        if (!triangulateFace(splitter_, positions.data(), count, faceTriangles_.data())) {
            fail("a face of " + std::to_string(count) +
                 " corners is too intricate to split into triangles within the time a file of this size "
                 "may take");
        }
        for (uint32_t corner : faceTriangles_) {
            geometry_.indices.push_back(vertexOf(corners[corner]));
        }
    }

    // The mesh vertex of a corner. A corner repeating the indices of the one last seen at its position is
    // that vertex again, found without reading and hashing values.
    uint32_t vertexOf(const ObjCorner& corner) {
        if (size_t(corner.position) >= recentByPosition_.size()) {
            recentByPosition_.resize(positions_.size() / 3);
        }
        RecentCorner& recent = recentByPosition_[size_t(corner.position)];
        if (recent.vertex != UINT32_MAX && recent.normal == corner.normal &&
            recent.textureCoordinate == corner.textureCoordinate) {
            return recent.vertex;
        }
        ObjVertexKey key;
        std::memcpy(key.position, &positions_[3 * size_t(corner.position)], sizeof key.position);
        if (corner.normal >= 0) {
            std::memcpy(key.normal, &normals_[3 * size_t(corner.normal)], sizeof key.normal);
        }
        if (corner.textureCoordinate >= 0) {
            std::memcpy(key.textureCoordinate, &textureCoordinates_[2 * size_t(corner.textureCoordinate)],
                        sizeof key.textureCoordinate);
        }
        const uint32_t vertex = vertexIndices_->findOrInsert(key);
        recent = {corner.normal, corner.textureCoordinate, vertex};
        return vertex;
    }

    struct RecentCorner {
        int32_t normal = 0;
        int32_t textureCoordinate = 0;
        uint32_t vertex = UINT32_MAX;
    };

    std::string_view text_;
    const std::string& path_;
    size_t maxTriangles_;
    size_t line_ = 0;
    size_t cornerEstimate_ = 0;
    size_t points_ = 0; // point and line statements: never drawn, named when there is nothing else
    size_t lines_ = 0;
    Skipped unknownStatements_;
    Skipped shortFaces_;
    Skipped gluedComments_;
    std::vector<float> positions_;
    std::vector<float> normals_;
    std::vector<float> textureCoordinates_;
    std::vector<RecentCorner> recentByPosition_;
    std::vector<std::string_view> words_;
    std::vector<ObjCorner> faceCorners_;
    std::vector<std::array<float, 3>> facePositions_;
    std::vector<uint32_t> faceTriangles_;
    FaceSplitter splitter_;
    VertexIndexMap* vertexIndices_ = nullptr;
    GeometryData geometry_;
};

} // namespace

bool ObjVertexKey::operator==(const ObjVertexKey& other) const {
    for (int i = 0; i < 3; ++i) {
        if (position[i] != other.position[i] || normal[i] != other.normal[i]) {
            return false;
        }
    }
    return textureCoordinate[0] == other.textureCoordinate[0] &&
           textureCoordinate[1] == other.textureCoordinate[1];
}

size_t ObjVertexKeyHash::operator()(const ObjVertexKey& key) const {
    uint64_t seed = 0;
    for (float value : key.position) {
        combine(seed, floatBits(value));
    }
    for (float value : key.normal) {
        combine(seed, floatBits(value));
    }
    for (float value : key.textureCoordinate) {
        combine(seed, floatBits(value));
    }
    return static_cast<size_t>(seed ^ (seed >> 32));
}

GeometryData loadGeometryFromObj(const std::string& path, bool printMeshStructure, size_t maxTriangles) {
    std::string contents;
    std::string reason;
    if (!readRegularFile(path, maxObjFileBytes, contents, reason)) {
        throw std::runtime_error("Cannot open file [" + path + "]: " + reason);
    }
    GeometryData geometry = parseGeometryFromObj(std::move(contents), path, maxTriangles);
    if (printMeshStructure) {
        printMesh(geometry);
    }
    return geometry;
}

GeometryData parseGeometryFromObj(std::string contents, const std::string& path, size_t maxTriangles) {
    return ObjParser(contents, path, maxTriangles).parse();
}

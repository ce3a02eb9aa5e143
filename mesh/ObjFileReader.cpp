// OBJ files through tinyobjloader, which gives the vertices in file order and
// every face's corners (vertex, texture and normal indices) untriangulated.
// Its number parser is not correctly rounded and reads a word that is no
// number as 0, so the numbers of the "v" and "vt" lines are read again here,
// each word with std::from_chars (the nearest double), and a word that is no
// number is refused.

// TINYOBJLOADER_USE_DOUBLE is defined for this library (mesh/CMakeLists.txt), as
// for the build it links.
#include <tiny_obj_loader.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "mesh/MemoryStream.h"
#include "mesh/MeshFormatReaders.h"

namespace mesh_detail {

namespace {

// Material libraries are not meshes: nothing is opened for "mtllib".
class NoMaterials : public tinyobj::MaterialReader {
public:
    bool operator()(const std::string&, std::vector<tinyobj::material_t>*, std::map<std::string, int>*,
                    std::string*, std::string*) override {
        return true;
    }
};

[[noreturn]] void refuse(const std::string& reason) { throw MeshFormatError{MeshReadFailure::BadData, reason}; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The numbers of the "v" and "vt" lines, split into lines and words as
// tinyobjloader splits them (lines end at LF, CR LF or CR; words are parted
// by blanks and tabs; a "#" ends the data of a line).
class ExactNumbers {
public:
    explicit ExactNumbers(const std::string& bytes) : text_(bytes) {}

    void read(PolygonSoup& soup, std::vector<std::array<double, 4>>& colours, bool& everyVertexColoured) {
        everyVertexColoured = true;
        size_t at = 0, line = 0;
        while (at < text_.size()) {
            size_t end = at;
            while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
            ++line;
            readLine(at, end, line, soup, colours, everyVertexColoured);
            at = end;
            if (at < text_.size() && text_[at] == '\r') ++at;
            else if (at < text_.size()) ++at;  // a line feed
            if (at > end && text_[end] == '\r' && at < text_.size() && text_[at] == '\n') ++at;
        }
    }

private:
    void readLine(size_t at, size_t end, size_t line, PolygonSoup& soup, std::vector<std::array<double, 4>>& colours,
                  bool& everyVertexColoured) {
        while (at < end && isBlank(text_[at])) ++at;
        if (end - at < 2 || text_[at] != 'v') return;
        const bool vertex = isBlank(text_[at + 1]);
        const bool texture = !vertex && text_[at + 1] == 't' && end - at > 2 && isBlank(text_[at + 2]);
        if (!vertex && !texture) return;
        at += vertex ? 2 : 3;
        double values[7];
        int count = 0;
        while (true) {
            while (at < end && isBlank(text_[at])) ++at;
            if (at >= end || text_[at] == '#') break;
            size_t wordEnd = at;
            while (wordEnd < end && !isBlank(text_[wordEnd])) ++wordEnd;
            const double value = number(at, wordEnd, line);
            if (count < 7) values[count] = value;
            ++count;
            at = wordEnd;
        }
        if (vertex) {
            if (count < 3) refuse(lineText(line) + " holds " + std::to_string(count) + " coordinates, not 3");
            soup.vertices.emplace_back(values[0], values[1], values[2]);
            if (count >= 6 && everyVertexColoured)
                colours.push_back({values[3], values[4], values[5], 1.0});
            else
                everyVertexColoured = false;
        } else {
            if (count < 1) refuse(lineText(line) + " holds no texture coordinate");
            soup.attributes.texcoords.push_back({values[0], count > 1 ? values[1] : 0.0});
        }
    }

    double number(size_t at, size_t end, size_t line) const {
        const char* first = text_.data() + at;
        const char* last = text_.data() + end;
        // from_chars takes no plus sign; tinyobjloader and the format do.
        if (first + 1 < last && *first == '+' && first[1] != '-' && first[1] != '+') ++first;
        double value = 0;
        const std::from_chars_result parsed = std::from_chars(first, last, value);
        const std::string word(text_.data() + at, end - at);
        if (parsed.ec == std::errc::result_out_of_range)
            refuse(lineText(line) + " holds \"" + word + "\", beyond the range of double");
        if (parsed.ec != std::errc() || parsed.ptr != last)
            refuse(lineText(line) + " holds \"" + word + "\" where a number belongs");
        if (!std::isfinite(value)) refuse(lineText(line) + " holds \"" + word + "\", which is no finite number");
        return value;
    }

    static std::string lineText(size_t line) { return "line " + std::to_string(line); }

    const std::string& text_;
};

std::string firstLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' ')) text.pop_back();
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

void checkedIndex(int index, size_t count, size_t face, const char* what) {
    if (index >= 0 && size_t(index) < count) return;
    refuse("face " + std::to_string(face) + " refers to " + what + " " + std::to_string(index + 1) +
           " (counted from 1), outside [1, " + std::to_string(count) + "]");
}

}  // namespace

void readObjSoup(const std::string& bytes, const std::string& name, PolygonSoup& soup, mcflow::MessageSink& sink) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warnings, errors;
    NoMaterials noMaterials;
    MemoryStream stream(bytes);
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warnings, &errors, &stream, &noMaterials, false, false))
        refuse(firstLine(errors.empty() ? std::string("the OBJ reader refused it") : errors));

    std::vector<std::array<double, 4>> colours;
    bool everyVertexColoured = true;
    ExactNumbers(bytes).read(soup, colours, everyVertexColoured);
    if (soup.vertices.size() * 3 != attrib.vertices.size() ||
        soup.attributes.texcoords.size() * 2 != attrib.texcoords.size())
        refuse("its vertex lines could not be read consistently");
    if (everyVertexColoured && !soup.vertices.empty()) soup.attributes.colours.swap(colours);
    soup.attributes.normals = !attrib.normals.empty();

    const size_t vertexCount = soup.vertices.size(), texcoordCount = soup.attributes.texcoords.size();
    bool anyTexcoord = false;
    size_t face = 0;
    std::vector<int32_t> corners, texcoords;
    for (const tinyobj::shape_t& shape : shapes) {
        const tinyobj::mesh_t& mesh = shape.mesh;
        // tinyobjloader counts a face's corners in a byte.
        size_t counted = 0;
        for (unsigned char n : mesh.num_face_vertices) counted += n;
        if (counted != mesh.indices.size())
            refuse("a face has more than 255 corners, more than the OBJ reader can count");
        size_t at = 0;
        for (unsigned char n : mesh.num_face_vertices) {
            corners.clear();
            texcoords.clear();
            for (unsigned char k = 0; k < n; ++k, ++at) {
                const tinyobj::index_t& index = mesh.indices[at];
                checkedIndex(index.vertex_index, vertexCount, face, "vertex");
                if (index.texcoord_index != -1) {
                    checkedIndex(index.texcoord_index, texcoordCount, face, "texture coordinates");
                    anyTexcoord = true;
                }
                corners.push_back(index.vertex_index);
                texcoords.push_back(index.texcoord_index);
            }
            soup.polygons.append(corners.data(), int(n));
            soup.cornerTexcoords.insert(soup.cornerTexcoords.end(), texcoords.begin(), texcoords.end());
            ++face;
        }
    }
    if (!anyTexcoord) {
        soup.cornerTexcoords.clear();
        soup.attributes.texcoords.clear();
    }
    if (warnings.find("Degenerated face") != std::string::npos)
        reportWarning(sink, "[Warning] \"%s\" has faces of fewer than 3 corners; they are left out\n", name.c_str());
}

}  // namespace mesh_detail

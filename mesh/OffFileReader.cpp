// OFF files through CGAL's reader, into a polygon soup: vertices in file
// order, each face's vertex indices as given (checked against the vertex
// count by the reader), COFF colours and the NOFF mark through its output
// iterators. It sizes its arrays by the header's counts before reading a
// vertex, and a face's by the count at the line's start, so every size it
// asks for is bounded by the file's length here: a header that promises more
// than its bytes can hold is refused before anything is allocated for it.

#include <CGAL/Simple_cartesian.h>
#include <CGAL/IO/OFF.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>

#include "mesh/MemoryStream.h"
#include "mesh/MeshFormatReaders.h"

namespace mesh_detail {

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;

struct SizeBeyondFile {
    std::size_t asked, bound;
};

// A vector whose resize refuses sizes beyond a bound (the file's length).
template <class T>
class BoundedVector : public std::vector<T> {
public:
    BoundedVector() = default;
    explicit BoundedVector(std::size_t bound) : bound_(bound) {}
    void resize(std::size_t size) {
        if (size > bound_) throw SizeBeyondFile{size, bound_};
        std::vector<T>::resize(size, prototype());
    }

private:
    template <class U>
    static U prototypeOf(const U&, std::size_t) { return U(); }
    template <class U>
    static BoundedVector<U> prototypeOf(const BoundedVector<U>&, std::size_t bound) { return BoundedVector<U>(bound); }
    T prototype() const { return prototypeOf(T(), bound_); }

    std::size_t bound_ = 0;
};

using Corners = BoundedVector<std::size_t>;

// The line (counted from 1) that holds the byte at `offset`.
std::size_t lineAt(const std::string& bytes, std::size_t offset) {
    offset = std::min(offset, bytes.size());
    return 1 + std::size_t(std::count(bytes.begin(), bytes.begin() + std::ptrdiff_t(offset), '\n'));
}

[[noreturn]] void refuse(MeshReadFailure kind, const std::string& reason) { throw MeshFormatError{kind, reason}; }

// The bytes the reader had taken when it stopped.
class CountingStream : public MemoryStream {
public:
    using MemoryStream::MemoryStream;
    std::size_t consumed() { return std::size_t(rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in)); }
};

}  // namespace

void readOffSoup(const std::string& bytes, PolygonSoup& soup) {
    {
        MemoryStream probe(bytes);
        CGAL::File_scanner_OFF header(probe, false);
        if (probe.fail() || !header.is_OFF())
            refuse(MeshReadFailure::NotPly, "it does not start with an OFF header (OFF, COFF, NOFF, ... and the counts)");
    }
    // Every vertex and face takes at least two bytes, a corner index too.
    const std::size_t bound = bytes.size() / 2 + 1;
    BoundedVector<Point> points(bound);
    BoundedVector<Corners> polygons(bound);
    std::vector<CGAL::IO::Color> colours;
    std::vector<Kernel::Vector_3> normals;
    CountingStream stream(bytes);
    bool read = false;
    try {
        read = CGAL::IO::read_OFF(stream, points, polygons,
                                  CGAL::parameters::verbose(false)
                                      .vertex_color_output_iterator(std::back_inserter(colours))
                                      .vertex_normal_output_iterator(std::back_inserter(normals)));
    } catch (const SizeBeyondFile& size) {
        refuse(MeshReadFailure::BadData, "it declares " + std::to_string(size.asked) +
                                             " items where its " + std::to_string(bytes.size()) +
                                             " bytes hold no more than " + std::to_string(size.bound));
    } catch (const std::bad_alloc&) {
        refuse(MeshReadFailure::BadData, "not enough memory for its elements");
    }
    if (!read) {
        stream.clear();
        refuse(MeshReadFailure::BadData,
               "the OFF reader stopped at line " + std::to_string(lineAt(bytes, stream.consumed() == 0 ? 0 : stream.consumed() - 1)) +
                   ": the data ends early or holds a word that is no number, a negative count or a vertex index "
                   "outside [0, " + std::to_string(points.size()) + ")");
    }
    if (points.size() > std::size_t(INT_MAX)) refuse(MeshReadFailure::BadData, "it has more vertices than 2^31 - 1");
    soup.vertices.resize(points.size());
    for (std::size_t v = 0; v < points.size(); ++v)
        soup.vertices[v] = MeshVertex<double>(points[v].x(), points[v].y(), points[v].z());
    refuseNonFiniteVertices(soup.vertices);
    std::vector<int32_t> corners;
    for (const Corners& polygon : polygons) {
        if (polygon.size() > std::size_t(INT_MAX)) refuse(MeshReadFailure::BadData, "a face has too many corners");
        corners.assign(polygon.begin(), polygon.end());
        soup.polygons.append(corners.data(), int(corners.size()));
    }
    if (colours.size() == points.size() && !points.empty()) {
        soup.attributes.colours.resize(colours.size());
        for (std::size_t v = 0; v < colours.size(); ++v)
            soup.attributes.colours[v] = {colours[v].red() / 255.0, colours[v].green() / 255.0,
                                          colours[v].blue() / 255.0, 1.0};
    }
    soup.attributes.normals = !normals.empty();
}

}  // namespace mesh_detail

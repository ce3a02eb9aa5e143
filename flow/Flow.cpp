/*
 * Runs the flow behind a class that hides which of two octree configurations does the work, and
 * reads and writes mesh files. The constructor picks the configuration, checks and copies the
 * caller's arrays and hands them to a FlowSystem; later calls reach it through implementation(),
 * which refuses a moved-from object. The inner code reports failure by its return value and by
 * messages. A collecting sink, made anew for each call that can fail this way, holds the errors
 * back and turns them into the text of the exception.
 */
#include "flow/Flow.h"

#include <cmath>
#include <limits>
#include <string>

#include "flow/FlowSystem.h"
#include "mesh/MeshFiles.h"
#include "mesh/PlyFile.h"
#include "mesh/TriangleMeshIO.h"

namespace mcflow {

namespace {

// Forwards report lines and warnings to the caller's sink and keeps the
// errors, which become the text of the exception.
class ErrorCollectingSink : public MessageSink
{
public:
    // A null sink is replaced by the silent one, so the forwarding methods need no test. Only a
    // reference is kept: the caller's sink has to outlive this object.
    explicit ErrorCollectingSink(mcflow::MessageSink* forward) : forward_(forward ? *forward : mcflow::silentSink()) {}

    void output(const std::string& text) override { forward_.output(text); }
    void warning(const std::string& text) override { forward_.warning(text); }
    void unsoundStep(const std::string& text) override { forward_.unsoundStep(text); }
    void error(const std::string& text) override
    {
        // The lock lets several threads report errors into the one string. The forwarding methods
        // take no lock, so the caller's sink receives those calls on whatever thread makes them.
        std::lock_guard<std::mutex> lock(mutex_);
        // Texts are joined without a separator because messages bring their own newline;
        // takeErrors strips the newlines at the end.
        errors_ += text;
    }

    // The errors so far, or `otherwise` when none was reported; emptied.
    std::string takeErrors(const char* otherwise)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text = errors_.empty() ? std::string(otherwise) : errors_;
        errors_.clear();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

private:
    mcflow::MessageSink& forward_;
    std::mutex mutex_;
    std::string errors_;
};

// The caller's mesh in the flow's own storage, with the checks a file's
// reader makes. Every number is read from the caller's arrays once, checked
// and stored as read, so that a thread of the caller's that writes into the
// arrays meanwhile changes at most what is read, never what was checked.
// `given` receives the coordinates as read, in double.
template <class Real>
bool copyCheckedMesh(const VertexArray& vertices, const TriangleArray& triangles,
                     std::vector<MeshVertex<Real>>& meshVertices, std::vector<MeshTriangle>& meshTriangles,
                     std::vector<std::array<double, 3>>& given, mcflow::MessageSink& sink)
{
    // Triangle corners are stored as int32_t. With the count capped at 2147483647, the largest
    // accepted index is 2147483646, so the narrowing at the end of this function loses nothing.
    const int64_t count = int64_t(vertices.size());
    if (count > std::numeric_limits<int32_t>::max()) {
        reportError(sink, "[Error] The mesh is too large: %zu vertices\n", vertices.size());
        return false;
    }
    // From here on a refusal leaves the output vectors partly filled, so the caller must drop them
    // when the result is false.
    meshVertices.resize(vertices.size());
    given.resize(vertices.size());
    for (size_t v = 0; v < vertices.size(); v++)
        for (int axis = 0; axis < 3; axis++) {
            const double value = vertices.at(v, axis);
            if (!std::isfinite(value)) {
                reportError(sink, "[Error] Vertex %zu has a coordinate that is not finite (%g)\n", v, value);
                return false;
            }
            // The value is tested again after the conversion because a finite double can exceed
            // the range of float: 1e39 becomes infinite there. Where Real is double, this second
            // test cannot fail.
            const Real stored = Real(value);
            if (!std::isfinite(stored)) {
                reportError(sink,
                            "[Error] Vertex %zu has a coordinate (%g) beyond the float precision of the primal "
                            "configuration; the dual configuration holds it in double\n",
                            v, value);
                return false;
            }
            // One reading goes to both places: rounded to Real for the computation and unrounded
            // in `given`. In float, 0.1 is held as about 0.100000001, while `given` keeps the
            // caller's double.
            meshVertices[v][axis] = stored;
            given[v][size_t(axis)] = value;
        }
    meshTriangles.resize(triangles.size());
    for (size_t t = 0; t < triangles.size(); t++)
        for (int corner = 0; corner < 3; corner++) {
            // The range is tested in 64 bits, before the narrowing. Cut to 32 bits first, an index
            // of 4294967296 would become 0 and pass as a valid vertex.
            const int64_t index = triangles.at(t, corner);
            if (index < 0 || index >= count) {
                reportError(sink, "[Error] Triangle %zu refers to vertex %lld, outside [0, %zu)\n", t,
                            (long long)index, vertices.size());
                return false;
            }
            meshTriangles[t][corner] = int32_t(index);
        }
    return true;
}

}  // namespace

// The run-time face of a choice made at compile time: the octree is a template parameter of the
// system, and these virtual methods let Flow hold either configuration through one pointer.
class Flow::Implementation
{
public:
    virtual ~Implementation() = default;
    virtual bool setUp(const VertexArray& vertices, const TriangleArray& triangles, const FlowSettings& settings,
                       mcflow::MessageSink& sink) = 0;
    virtual StepOutcome step(mcflow::MessageSink& sink) = 0;
    virtual void reset() = 0;
    virtual size_t vertexCount() const = 0;
    virtual void copyPositions(double* coordinates) const = 0;
    virtual void copyPositions(float* coordinates) const = 0;
    virtual std::vector<std::array<int, 3>> triangles() const = 0;
    virtual const std::vector<StepStatistics>& statistics() const = 0;
    virtual int stepCount() const = 0;
    virtual const FlowSettings& settings() const = 0;
    virtual double normalizedStepSize() const = 0;
    virtual bool meanCurvature(std::vector<std::array<double, 3>>& normals, std::vector<double>& curvatures,
                               mcflow::MessageSink& sink) const = 0;

    // The caller's sink, not owned and possibly null. Steps and mean curvature calls wrap it again
    // each time, so it has to stay alive as long as they are made.
    mcflow::MessageSink* sink = nullptr;
};

namespace {

template <class Octree>
class ConfigurationFlow : public Flow::Implementation
{
public:
    using Real = typename FlowSystem<Octree>::Real;

    bool setUp(const VertexArray& vertices, const TriangleArray& triangles, const FlowSettings& settings,
               mcflow::MessageSink& sink) override
    {
        std::vector<MeshVertex<Real>> meshVertices;
        std::vector<MeshTriangle> meshTriangles;
        // The vertices are handed back as the caller gave them plus their
        // motion, also where Real is coarser than the caller's numbers.
        std::vector<std::array<double, 3>> given;
        if (!copyCheckedMesh(vertices, triangles, meshVertices, meshTriangles, given, sink))
            return false;
        // The local vectors are given away, as nothing here reads them again. The system works
        // from these checked copies and not from the caller's arrays.
        return system_.setUp(std::move(meshVertices), std::move(meshTriangles), settings, "the given arrays", sink,
                             std::move(given));
    }

    StepOutcome step(mcflow::MessageSink& sink) override { return system_.step(sink); }
    void reset() override { system_.reset(); }
    // The count comes from the system's working mesh, as the triangles do, not from the arrays
    // given to setUp; buffers for copyPositions have to be sized by it.
    size_t vertexCount() const override { return system_.workingVertices().size(); }

    void copyPositions(double* coordinates) const override { system_.copyCurrentVertices(coordinates); }
    void copyPositions(float* coordinates) const override { system_.copyCurrentVertices(coordinates); }

    std::vector<std::array<int, 3>> triangles() const override
    {
        const std::vector<MeshTriangle>& working = system_.workingTriangles();
        std::vector<std::array<int, 3>> copied(working.size());
        for (size_t t = 0; t < working.size(); t++) copied[t] = {working[t][0], working[t][1], working[t][2]};
        return copied;
    }

    const std::vector<StepStatistics>& statistics() const override { return system_.statistics(); }
    int stepCount() const override { return system_.stepCount(); }
    const FlowSettings& settings() const override { return system_.settings(); }
    double normalizedStepSize() const override { return system_.normalizedStepSize(); }
    bool meanCurvature(std::vector<std::array<double, 3>>& normals, std::vector<double>& curvatures,
                       mcflow::MessageSink& sink) const override
    {
        return system_.meanCurvature(normals, curvatures, sink);
    }

private:
    FlowSystem<Octree> system_;
};

}  // namespace

Flow::Flow(const VertexArray& vertices, const TriangleArray& triangles, const FlowSettings& settings,
           mcflow::MessageSink* sink)
{
    if (settings.dual)
        implementation_ = std::make_unique<ConfigurationFlow<DualOctree>>();
    else
        implementation_ = std::make_unique<ConfigurationFlow<PrimalOctree>>();
    // The caller's own sink is stored, not the collector below, which ends with this constructor.
    implementation_->sink = sink;
    ErrorCollectingSink collecting(sink);
    if (!implementation_->setUp(vertices, triangles, settings, collecting)) {
        implementation_.reset();
        throw FlowError(collecting.takeErrors("[Error] The flow could not be set up"));
    }
}

// These are defaulted here, where Implementation is a complete type, because the owning pointer
// needs the full type to delete what it holds.
Flow::~Flow() = default;
Flow::Flow(Flow&&) noexcept = default;
Flow& Flow::operator=(Flow&&) noexcept = default;

// The member functions below reach the flow through here, so using a moved-from object throws
// instead of following a null pointer. The method is const yet gives a mutable reference, since
// the constness of the pointer does not extend to its target; step and reset need that.
Flow::Implementation& Flow::implementation() const
{
    if (!implementation_) throw FlowError("[Error] This mcflow::Flow was moved from: it holds no flow");
    return *implementation_;
}

void Flow::step(int count)
{
    Implementation& flow = implementation();
    // One collector serves the whole call. Errors reported by a step that still succeeds stay in
    // it and would precede the text of a later failure in the same call, but they cannot reach
    // another call.
    ErrorCollectingSink collecting(flow.sink);
    // A failure ends the loop but does not undo earlier steps: with a count of 5 and a failure in
    // the third, two steps remain done. A count of zero or less takes no step.
    for (int k = 0; k < count; k++) {
        const StepOutcome outcome = flow.step(collecting);
        // This outcome alone has its own exception type, so a caller can tell a non-finite
        // solution from the failures that throw a plain FlowError.
        if (outcome == StepOutcome::NotFinite)
            throw NonFiniteStepError(collecting.takeErrors("[Error] The flow step's solution is not finite"));
        if (outcome == StepOutcome::Refused)
            throw FlowError(collecting.takeErrors("[Error] The flow step could not be assembled"));
        if (outcome == StepOutcome::SurfaceBrokeDown)
            throw FlowError(collecting.takeErrors("[Error] The surface broke down: a sample's metric is not a number"));
    }
}

void Flow::reset() { implementation().reset(); }

std::vector<std::array<double, 3>> Flow::positions() const
{
    std::vector<std::array<double, 3>> vertices(vertexCount());
    // An empty vector has no element 0 to take the address from. Otherwise the arrays of three lie
    // back to back and are filled as one run of 3 * vertexCount() doubles, vertex 2 starting at
    // number 6.
    if (!vertices.empty()) copyPositions(vertices[0].data());
    return vertices;
}

namespace {

template <class Out>
void requireCoordinates(const Out* coordinates, size_t vertexCount)
{
    // Null is accepted when there are no vertices, as there is nothing to write. The buffer's
    // length cannot be checked here: the caller must provide three numbers per vertex.
    if (!coordinates && vertexCount > 0)
        throw FlowError("[Error] mcflow::Flow::copyPositions: a null pointer for " + std::to_string(vertexCount) +
                        " vertices");
}

}  // namespace

void Flow::copyPositions(double* coordinates) const
{
    // vertexCount() is evaluated first and throws for a moved-from flow, so that error comes
    // before the one about a null pointer.
    requireCoordinates(coordinates, vertexCount());
    implementation().copyPositions(coordinates);
}

void Flow::copyPositions(float* coordinates) const
{
    requireCoordinates(coordinates, vertexCount());
    implementation().copyPositions(coordinates);
}

size_t Flow::vertexCount() const { return implementation().vertexCount(); }
std::vector<std::array<int, 3>> Flow::triangles() const { return implementation().triangles(); }
// The reference is passed on from the system without a copy, so it must not be used after the flow
// is destroyed or assigned over. The same holds for settings().
const std::vector<StepStatistics>& Flow::statistics() const { return implementation().statistics(); }
int Flow::stepCount() const { return implementation().stepCount(); }
const FlowSettings& Flow::settings() const { return implementation().settings(); }
double Flow::normalizedStepSize() const { return implementation().normalizedStepSize(); }

namespace {

// The system forms normals and curvatures in one call. Each of the two public methods keeps one
// result and drops the other, so a caller who asks for both makes this call twice.
void formMeanCurvature(const Flow::Implementation& flow, std::vector<std::array<double, 3>>& normals,
                       std::vector<double>& curvatures)
{
    ErrorCollectingSink collecting(flow.sink);
    if (!flow.meanCurvature(normals, curvatures, collecting))
        throw FlowError(collecting.takeErrors("[Error] The mean curvature could not be formed"));
}

}  // namespace

std::vector<double> Flow::meanCurvature() const
{
    std::vector<std::array<double, 3>> normals;
    std::vector<double> curvatures;
    formMeanCurvature(implementation(), normals, curvatures);
    return curvatures;
}

std::vector<std::array<double, 3>> Flow::meanCurvatureNormals() const
{
    std::vector<std::array<double, 3>> normals;
    std::vector<double> curvatures;
    formMeanCurvature(implementation(), normals, curvatures);
    return normals;
}

namespace {

// A C path ends at its first NUL: the name would name another file.
void refuseNulInPath(const std::string& path, const char* doing)
{
    if (path.find('\0') == std::string::npos) return;
    // c_str() ends the quoted name at the NUL, so the message shows the name a C call would have
    // used: for "a.ply", a NUL and more text, it shows "a.ply" and position 5.
    throw FlowError(std::string("[Error] Could not ") + doing + " \"" + path.c_str() +
                    "\": the path holds a NUL byte (at " + std::to_string(path.find('\0')) + ")");
}

// The order of the vertices is kept, so the triangle indices carry over unchanged.
TriangleMesh meshOf(const std::vector<MeshVertex<double>>& vertices, const std::vector<MeshTriangle>& triangles)
{
    TriangleMesh mesh;
    mesh.vertices.resize(vertices.size());
    for (size_t v = 0; v < vertices.size(); v++) mesh.vertices[v] = {vertices[v][0], vertices[v][1], vertices[v][2]};
    mesh.triangles.resize(triangles.size());
    for (size_t t = 0; t < triangles.size(); t++) mesh.triangles[t] = {triangles[t][0], triangles[t][1], triangles[t][2]};
    return mesh;
}

}  // namespace

TriangleMesh readPly(const std::string& path, const std::function<bool()>& interrupted)
{
    refuseNulInPath(path, "read");
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    // No caller's sink exists here: report lines and warnings go to the silent sink, and errors
    // survive only as the exception's text.
    ErrorCollectingSink collecting(nullptr);
    PlyReadOptions options;
    options.interrupted = interrupted;
    // The fallback text is a temporary string. It lives until the end of the throw expression, by
    // which time takeErrors has made its own copy.
    if (!read_triangle_mesh(path.c_str(), vertices, triangles, fileType, collecting, nullptr, nullptr, options))
        throw FlowError(collecting.takeErrors(("[Error] Could not read a PLY triangle mesh from \"" + path + "\"").c_str()));
    return meshOf(vertices, triangles);
}

namespace {

// The mesh's records, its indices checked against its vertices.
void recordsOf(const TriangleMesh& mesh, const std::string& path, std::vector<MeshVertex<double>>& vertices,
               std::vector<MeshTriangle>& triangles)
{
    // Both writers call this before they open the file, so a bad index throws while a file already
    // at the path is still untouched.
    vertices.resize(mesh.vertices.size());
    for (size_t v = 0; v < vertices.size(); v++)
        vertices[v] = MeshVertex<double>(mesh.vertices[v][0], mesh.vertices[v][1], mesh.vertices[v][2]);
    triangles.resize(mesh.triangles.size());
    for (size_t t = 0; t < triangles.size(); t++) {
        for (int corner = 0; corner < 3; corner++) {
            const int index = mesh.triangles[t][size_t(corner)];
            // With 4 vertices the accepted indices are 0 to 3; with none, the first triangle is
            // refused.
            if (index < 0 || size_t(index) >= vertices.size())
                throw FlowError("[Error] Triangle " + std::to_string(t) + " refers to vertex " +
                                std::to_string(index) + ", outside [0, " + std::to_string(vertices.size()) +
                                "): nothing is written to \"" + path + "\"");
        }
        triangles[t] = MeshTriangle(mesh.triangles[t][0], mesh.triangles[t][1], mesh.triangles[t][2]);
    }
}

}  // namespace

void writePly(const std::string& path, const TriangleMesh& mesh)
{
    refuseNulInPath(path, "write");
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    recordsOf(mesh, path, vertices, triangles);
    ErrorCollectingSink collecting(nullptr);
    // Only a result of 1 counts as success. The encoding is fixed to little-endian binary, so the
    // caller has no choice of it here.
    if (write_ply_triangles(path.c_str(), vertices, triangles, nullptr, 0, PLY_FILE_BINARY_LE, collecting) != 1)
        throw FlowError(collecting.takeErrors(("[Error] Could not write the mesh to \"" + path + "\"").c_str()));
}

TriangleMesh readMesh(const std::string& path, const std::function<bool()>& interrupted)
{
    refuseNulInPath(path, "read");
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    MeshFileInfo info;
    ErrorCollectingSink collecting(nullptr);
    PlyReadOptions options;
    options.interrupted = interrupted;
    if (!read_mesh_file(path.c_str(), vertices, triangles, nullptr, info, collecting, nullptr, options)) {
        // The format is looked up only after a failure because it serves just the fallback
        // message, where PLY takes "a" and every other title "an".
        const MeshFormat format = meshFormatForReading(path.c_str());
        throw FlowError(collecting.takeErrors((std::string("[Error] Could not read ") +
                                               (format == MeshFormat::Ply ? "a " : "an ") + meshFormatTitle(format) +
                                               " triangle mesh from \"" + path + "\"")
                                                  .c_str()));
    }
    return meshOf(vertices, triangles);
}

void writeMesh(const std::string& path, const TriangleMesh& mesh)
{
    refuseNulInPath(path, "write");
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    recordsOf(mesh, path, vertices, triangles);
    ErrorCollectingSink collecting(nullptr);
    // Unlike writePly, this passes no PLY encoding. As there, a result other than 1 becomes an
    // exception, with the path named if the writer reported no error itself.
    if (write_mesh_file(path.c_str(), vertices, triangles, nullptr, nullptr, 0, nullptr, collecting) != 1)
        throw FlowError(collecting.takeErrors(("[Error] Could not write the mesh to \"" + path + "\"").c_str()));
}

}  // namespace mcflow

#include "flow/Flow.h"

#include <cmath>
#include <limits>
#include <string>

#include "flow/FlowSystem.h"
#include "mesh/PlyFile.h"
#include "mesh/TriangleMeshIO.h"

namespace mcflow {

namespace {

// Forwards report lines and warnings to the caller's sink and keeps the
// errors, which become the text of the exception.
class ErrorCollectingSink : public MessageSink
{
public:
    explicit ErrorCollectingSink(MessageSink* forward) : forward_(forward ? *forward : silentSink()) {}

    void output(const std::string& text) override { forward_.output(text); }
    void warning(const std::string& text) override { forward_.warning(text); }
    void unsoundStep(const std::string& text) override { forward_.unsoundStep(text); }
    void error(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    MessageSink& forward_;
    std::mutex mutex_;
    std::string errors_;
};

// The checks a mesh from a caller needs before anything is built from it (a
// file's reader makes the same ones).
template <class Real>
bool meshArraysAccepted(const VertexArray& vertices, const TriangleArray& triangles, MessageSink& sink)
{
    for (size_t v = 0; v < vertices.size(); v++)
        for (int axis = 0; axis < 3; axis++) {
            const double value = vertices.at(v, axis);
            if (!std::isfinite(value)) {
                reportError(sink, "[Error] Vertex %zu has a coordinate that is not finite (%g)\n", v, value);
                return false;
            }
            if (!std::isfinite(Real(value))) {
                reportError(sink,
                            "[Error] Vertex %zu has a coordinate (%g) beyond the float precision of the primal "
                            "configuration; the dual configuration holds it in double\n",
                            v, value);
                return false;
            }
        }
    const int64_t count = int64_t(vertices.size());
    if (count > std::numeric_limits<int32_t>::max()) {
        reportError(sink, "[Error] The mesh is too large: %zu vertices\n", vertices.size());
        return false;
    }
    for (size_t t = 0; t < triangles.size(); t++)
        for (int corner = 0; corner < 3; corner++) {
            const int64_t index = triangles.at(t, corner);
            if (index < 0 || index >= count) {
                reportError(sink, "[Error] Triangle %zu refers to vertex %lld, outside [0, %zu)\n", t,
                            (long long)index, vertices.size());
                return false;
            }
        }
    return true;
}

}  // namespace

class Flow::Implementation
{
public:
    virtual ~Implementation() = default;
    virtual bool setUp(const VertexArray& vertices, const TriangleArray& triangles, const FlowSettings& settings,
                       MessageSink& sink) = 0;
    virtual StepOutcome step(MessageSink& sink) = 0;
    virtual void reset() = 0;
    virtual size_t vertexCount() const = 0;
    virtual void copyPositions(double* coordinates) const = 0;
    virtual void copyPositions(float* coordinates) const = 0;
    virtual std::vector<std::array<int, 3>> triangles() const = 0;
    virtual const std::vector<StepStatistics>& statistics() const = 0;
    virtual int stepCount() const = 0;
    virtual const FlowSettings& settings() const = 0;
    virtual double normalizedStepSize() const = 0;

    MessageSink* sink = nullptr;
};

namespace {

template <class Octree>
class ConfigurationFlow : public Flow::Implementation
{
public:
    using Real = typename FlowSystem<Octree>::Real;

    bool setUp(const VertexArray& vertices, const TriangleArray& triangles, const FlowSettings& settings,
               MessageSink& sink) override
    {
        if (!meshArraysAccepted<Real>(vertices, triangles, sink)) return false;
        std::vector<MeshVertex<Real>> meshVertices(vertices.size());
        for (size_t v = 0; v < vertices.size(); v++)
            for (int axis = 0; axis < 3; axis++) meshVertices[v][axis] = Real(vertices.at(v, axis));
        std::vector<MeshTriangle> meshTriangles(triangles.size());
        for (size_t t = 0; t < triangles.size(); t++)
            for (int corner = 0; corner < 3; corner++) meshTriangles[t][corner] = int32_t(triangles.at(t, corner));
        // The vertices are handed back as the caller gave them plus their
        // motion, also where Real is coarser than the caller's numbers.
        std::vector<std::array<double, 3>> given(vertices.size());
        for (size_t v = 0; v < vertices.size(); v++)
            for (int axis = 0; axis < 3; axis++) given[v][size_t(axis)] = vertices.at(v, axis);
        return system_.setUp(std::move(meshVertices), std::move(meshTriangles), settings, "the given arrays", sink,
                             std::move(given));
    }

    StepOutcome step(MessageSink& sink) override { return system_.step(sink); }
    void reset() override { system_.reset(); }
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
    double normalizedStepSize() const override { return double(system_.normalizedStepSize()); }

private:
    FlowSystem<Octree> system_;
};

}  // namespace

Flow::Flow(const VertexArray& vertices, const TriangleArray& triangles, const FlowSettings& settings,
           MessageSink* sink)
{
    if (settings.dual)
        implementation_ = std::make_unique<ConfigurationFlow<DualOctree>>();
    else
        implementation_ = std::make_unique<ConfigurationFlow<PrimalOctree>>();
    implementation_->sink = sink;
    ErrorCollectingSink collecting(sink);
    if (!implementation_->setUp(vertices, triangles, settings, collecting)) {
        implementation_.reset();
        throw FlowError(collecting.takeErrors("[Error] The flow could not be set up"));
    }
}

Flow::~Flow() = default;
Flow::Flow(Flow&&) noexcept = default;
Flow& Flow::operator=(Flow&&) noexcept = default;

void Flow::step(int count)
{
    ErrorCollectingSink collecting(implementation_->sink);
    for (int k = 0; k < count; k++) {
        const StepOutcome outcome = implementation_->step(collecting);
        if (outcome == StepOutcome::NotFinite)
            throw NonFiniteStepError(collecting.takeErrors("[Error] The flow step's solution is not finite"));
        if (outcome == StepOutcome::Refused)
            throw FlowError(collecting.takeErrors("[Error] The flow step could not be assembled"));
        if (outcome == StepOutcome::SurfaceBrokeDown)
            throw FlowError(collecting.takeErrors("[Error] The surface broke down: a sample's metric is not a number"));
    }
}

void Flow::reset() { implementation_->reset(); }

std::vector<std::array<double, 3>> Flow::positions() const
{
    std::vector<std::array<double, 3>> vertices(vertexCount());
    if (!vertices.empty()) copyPositions(vertices[0].data());
    return vertices;
}

void Flow::copyPositions(double* coordinates) const { implementation_->copyPositions(coordinates); }
void Flow::copyPositions(float* coordinates) const { implementation_->copyPositions(coordinates); }
size_t Flow::vertexCount() const { return implementation_->vertexCount(); }
std::vector<std::array<int, 3>> Flow::triangles() const { return implementation_->triangles(); }
const std::vector<StepStatistics>& Flow::statistics() const { return implementation_->statistics(); }
int Flow::stepCount() const { return implementation_->stepCount(); }
const FlowSettings& Flow::settings() const { return implementation_->settings(); }
double Flow::normalizedStepSize() const { return implementation_->normalizedStepSize(); }

TriangleMesh readPly(const std::string& path)
{
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    ErrorCollectingSink collecting(nullptr);
    if (!read_triangle_mesh(path.c_str(), vertices, triangles, fileType, collecting))
        throw FlowError(collecting.takeErrors(("[Error] Could not read a PLY triangle mesh from \"" + path + "\"").c_str()));
    TriangleMesh mesh;
    mesh.vertices.resize(vertices.size());
    for (size_t v = 0; v < vertices.size(); v++) mesh.vertices[v] = {vertices[v][0], vertices[v][1], vertices[v][2]};
    mesh.triangles.resize(triangles.size());
    for (size_t t = 0; t < triangles.size(); t++) mesh.triangles[t] = {triangles[t][0], triangles[t][1], triangles[t][2]};
    return mesh;
}

void writePly(const std::string& path, const TriangleMesh& mesh)
{
    std::vector<MeshVertex<double>> vertices(mesh.vertices.size());
    for (size_t v = 0; v < vertices.size(); v++)
        vertices[v] = MeshVertex<double>(mesh.vertices[v][0], mesh.vertices[v][1], mesh.vertices[v][2]);
    std::vector<MeshTriangle> triangles(mesh.triangles.size());
    for (size_t t = 0; t < triangles.size(); t++) {
        for (int corner = 0; corner < 3; corner++) {
            const int index = mesh.triangles[t][size_t(corner)];
            if (index < 0 || size_t(index) >= vertices.size())
                throw FlowError("[Error] Triangle " + std::to_string(t) + " refers to vertex " +
                                std::to_string(index) + ", outside [0, " + std::to_string(vertices.size()) +
                                "): nothing is written to \"" + path + "\"");
        }
        triangles[t] = MeshTriangle(mesh.triangles[t][0], mesh.triangles[t][1], mesh.triangles[t][2]);
    }
    ErrorCollectingSink collecting(nullptr);
    if (write_ply_triangles(path.c_str(), vertices, triangles, nullptr, 0, PLY_FILE_BINARY_LE, collecting) != 1)
        throw FlowError(collecting.takeErrors(("[Error] Could not write the mesh to \"" + path + "\"").c_str()));
}

}  // namespace mcflow

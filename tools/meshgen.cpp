// Command-line front end of the test-mesh generator: writes a sphere, a torus,
// an open bumpy patch (with a free or a flat rim) or the demo mesh as a PLY
// file in any of the three encodings.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/PlyFile.h"
#include "tools/MeshGenerator.h"

namespace {

// Patch cells per side and torus segments per circle: every index stays well
// inside 32 bits.
constexpr int kMaxGridResolution = 16384;
// Caps --triangles only; a --resolution is checked against the grid or sphere limit instead. For a
// patch the cap fits under kMaxGridResolution: 500000000 triangles give sqrt(250000000), about
// 15811 cells per side, below 16384. Raising it could make completeRequest refuse counts that
// parseArguments had accepted.
constexpr long long kMaxTriangles = 500000000LL;

// Goes to stderr so that stdout carries nothing but the result line of a successful run. The %d in
// the text takes kMaxSphereFrequency, so the printed limit follows the one completeRequest
// enforces.
void printUsage(const char* program) {
    std::fprintf(
        stderr,
        "Usage: %s sphere|torus|patch|flatpatch|demo --out <file.ply> [options]\n"
        "  sphere     geodesic sphere, 20 n^2 triangles for resolution n\n"
        "  torus      torus around the z axis, 2 M m triangles\n"
        "  patch      open bumpy height-field square, 2 n^2 triangles\n"
        "  flatpatch  open bumpy square whose rim lies in the plane z = centre z (before\n"
        "             --turn), heights from -depth-ratio * amplitude to amplitude\n"
        "  demo       bumpy closed sphere that smooths under the flow, 20 n^2 triangles\n"
        "Options:\n"
        "  --out <file>          output file (\".ply\" appended unless present)\n"
        "  --encoding <name>     ascii | binary_little_endian | binary_big_endian"
        " (default binary_little_endian)\n"
        "  --precision <name>    float | double (default double)\n"
        "  --resolution <n>      sphere/demo: icosahedron edge divisions (1..%d);\n"
        "                        torus: segments around the tube; patch: cells per side\n"
        "                        (flatpatch: at least 4)\n"
        "  --triangles <count>   choose the resolution for about this many triangles\n"
        "  --radius <r>          sphere/demo radius, torus centre-line radius (default 1)\n"
        "  --minor-radius <r>    torus tube radius (default 0.3)\n"
        "  --size <s>            patch side (default 1)\n"
        "  --amplitude <a>       demo bump size in (0, 1), patch height"
        " (default 0.2 demo, 0.1 patch)\n"
        "  --depth-ratio <r>     flatpatch: lowest point r * amplitude below the rim (default 1)\n"
        "  --slot <cells>        flatpatch: slot this many cells wide from the middle of the\n"
        "                        +y side to the centre (even, at most resolution - 2; default 0)\n"
        "  --turn <x> <y> <z>    flatpatch: turn about x, then y, then z, in radians (default 0 0 0)\n"
        "  --seed <n>            demo bump placement (default 1)\n"
        "  --center <x> <y> <z>  centre (default 0 0 0)\n"
        "  --comment <text>      header comment line (repeatable)\n",
        program, kMaxSphereFrequency);
}

// Accepts the text only if strtod consumes all of it: "1.5x" stops at the x and fails, as does a
// string of blanks. strtod also reads "inf" and "nan", which the isfinite test turns away. A null
// pointer counts as a missing value and fails. The target may already be overwritten when the
// result is false, so callers must give up on failure.
bool parseReal(const char* text, double& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Follows the pattern of parseReal in base 10: "010" is ten, while "0x10" and "1e6" fail at the
// first letter. A number too large for long long sets errno and fails rather than being clamped.
bool parseInteger(const char* text, long long& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// The codes 1 to 3 are handed on unchanged as the file type for writeGeneratedMesh; 0 means no
// match, which parseArguments reports as a bad value.
int encodingCode(const std::string& name) {
    if (name == "ascii") return 1;
    if (name == "binary_big_endian") return 2;
    if (name == "binary_little_endian") return 3;
    return 0;
}

// Filled in two steps: parseArguments stores what the user gave, then completeRequest replaces the
// values that depend on the shape. Read resolution and amplitude for building only after the
// second step.
struct Request {
    std::string shape;
    std::string out;
    int fileType = 3;
    bool doublePrecision = true;
    // -1 marks "not given" here and in triangles. The parser refuses values below 1, so user input
    // can't be mistaken for the mark.
    long long resolution = -1;
    long long triangles = -1;
    double radius = 1.0;
    double minorRadius = 0.3;
    double size = 1.0;
    double amplitude = -1.0;  // negative: the shape's default
    double depthRatio = 1.0;
    long long slotCells = 0;
    double turn[3] = {0.0, 0.0, 0.0};
    long long seed = 1;
    double center[3] = {0.0, 0.0, 0.0};
    std::vector<std::string> comments;
};

// Fills the request from the arguments; false with a message on a bad one.
bool parseArguments(int argc, char** argv, Request& request) {
    if (argc < 2) {
        std::fprintf(stderr, "meshgen: no shape given\n");
        return false;
    }
    request.shape = argv[1];
    // The shape must be settled here because generate tests for the other four names and treats
    // whatever remains as a torus. A new shape needs a branch in both places.
    if (request.shape != "sphere" && request.shape != "torus" && request.shape != "patch" &&
        request.shape != "flatpatch" && request.shape != "demo") {
        std::fprintf(stderr, "meshgen: unknown shape '%s'\n", argv[1]);
        return false;
    }
    for (int a = 2; a < argc; ++a) {
        const std::string option = argv[a];
        // Looks k arguments ahead and yields null past the end, which the parse functions reject.
        // A leading dash is not special, so "--center -1 0 0" reads its negative coordinate as
        // intended.
        auto value = [&](int k) -> const char* { return a + k < argc ? argv[a + k] : nullptr; };
        // Returns false so that a branch can report the option and leave the parser in one
        // statement.
        auto bad = [&]() {
            std::fprintf(stderr, "meshgen: option %s needs a valid value\n", option.c_str());
            return false;
        };
        if (option == "--out") {
            if (value(1) == nullptr || *value(1) == '\0') return bad();
            // The tool's name rule: the library writes a path as named.
            request.out = ply_file_name(value(1));
            ++a;
        } else if (option == "--encoding") {
            // The null test comes first because a std::string must not be built from a null
            // pointer.
            request.fileType = value(1) ? encodingCode(value(1)) : 0;
            if (request.fileType == 0) return bad();
            ++a;
        } else if (option == "--precision") {
            const std::string name = value(1) ? value(1) : "";
            if (name != "float" && name != "double") return bad();
            request.doublePrecision = name == "double";
            ++a;
        } else if (option == "--resolution") {
            if (!parseInteger(value(1), request.resolution) || request.resolution < 1) return bad();
            ++a;
        } else if (option == "--triangles") {
            if (!parseInteger(value(1), request.triangles) || request.triangles < 1 ||
                request.triangles > kMaxTriangles)
                return bad();
            ++a;
        } else if (option == "--radius") {
            if (!parseReal(value(1), request.radius) || request.radius <= 0) return bad();
            ++a;
        } else if (option == "--minor-radius") {
            if (!parseReal(value(1), request.minorRadius) || request.minorRadius <= 0) return bad();
            ++a;
        } else if (option == "--size") {
            if (!parseReal(value(1), request.size) || request.size <= 0) return bad();
            ++a;
        } else if (option == "--amplitude") {
            // Negative input is refused because a negative amplitude means "use the default" to
            // completeRequest. Zero passes here; limits that depend on the shape come later.
            if (!parseReal(value(1), request.amplitude) || request.amplitude < 0) return bad();
            ++a;
        } else if (option == "--depth-ratio") {
            if (!parseReal(value(1), request.depthRatio) || request.depthRatio <= 0) return bad();
            ++a;
        } else if (option == "--slot") {
            // Only the range is checked here, which keeps the later cast to int exact. How the
            // slot fits the resolution has to wait, since --resolution may follow on the command
            // line.
            if (!parseInteger(value(1), request.slotCells) || request.slotCells < 0 ||
                request.slotCells > kMaxGridResolution)
                return bad();
            ++a;
        } else if (option == "--turn") {
            // A missing or malformed coordinate ends the parse, so the index moves on by three
            // only when all three values were read.
            for (int axis = 0; axis < 3; ++axis)
                if (!parseReal(value(1 + axis), request.turn[axis])) return bad();
            a += 3;
        } else if (option == "--seed") {
            if (!parseInteger(value(1), request.seed)) return bad();
            ++a;
        } else if (option == "--center") {
            for (int axis = 0; axis < 3; ++axis)
                if (!parseReal(value(1 + axis), request.center[axis])) return bad();
            a += 3;
        } else if (option == "--comment") {
            if (value(1) == nullptr) return bad();
            request.comments.push_back(value(1));
            ++a;
        } else {
            std::fprintf(stderr, "meshgen: unknown option '%s'\n", option.c_str());
            return false;
        }
    }
    // Tested after the loop because the options may come in any order.
    if (request.out.empty()) {
        std::fprintf(stderr, "meshgen: --out is required\n");
        return false;
    }
    if (request.resolution > 0 && request.triangles > 0) {
        std::fprintf(stderr, "meshgen: give either --resolution or --triangles, not both\n");
        return false;
    }
    return true;
}

// Serves both the validity check in completeRequest and the build in generate, so the shape that
// was checked is the one that gets built. Call it once the resolution limit has been checked and
// the default amplitude set; the casts to int then lose nothing.
FlatRimPatchShape flatRimShape(const Request& request) {
    FlatRimPatchShape shape;
    shape.size = request.size;
    for (int axis = 0; axis < 3; ++axis) {
        shape.center[axis] = request.center[axis];
        shape.turn[axis] = request.turn[axis];
    }
    shape.resolution = static_cast<int>(request.resolution);
    shape.amplitude = request.amplitude;
    shape.depthRatio = request.depthRatio;
    shape.slotCells = static_cast<int>(request.slotCells);
    return shape;
}

// Checks the shape's own limits and fills in the defaults that depend on it.
bool completeRequest(Request& request) {
    const bool sphereLike = request.shape == "sphere" || request.shape == "demo";
    if (sphereLike) {
        // The count is turned into a resolution before the limit test, so both ways of choosing a
        // size pass through the same check.
        if (request.triangles > 0)
            request.resolution = icosphereFrequencyForTriangles(request.triangles);
        // 16 edge divisions make 20 * 16 * 16 = 5120 triangles.
        if (request.resolution < 0) request.resolution = 16;
        if (request.resolution > kMaxSphereFrequency) {
            std::fprintf(stderr, "meshgen: resolution %lld is above %d\n", request.resolution,
                         kMaxSphereFrequency);
            return false;
        }
    } else {
        // Inverts 2 n^2: a count of 1000 gives sqrt(500) = 22.36, so 22 cells per side and 968
        // triangles. The torus is left out because it needs two segment counts, which generate
        // works out from the triangle count itself.
        if ((request.shape == "patch" || request.shape == "flatpatch") && request.triangles > 0)
            request.resolution = std::max(1LL, std::llround(std::sqrt(request.triangles / 2.0)));
        if (request.resolution < 0) request.resolution = 32;
        if (request.resolution > kMaxGridResolution) {
            std::fprintf(stderr, "meshgen: resolution %lld is above %d\n", request.resolution,
                         kMaxGridResolution);
            return false;
        }
    }
    // Equal radii are refused too, since the tube would then touch the axis in the middle of the
    // ring.
    if (request.shape == "torus" && !(request.minorRadius < request.radius)) {
        std::fprintf(stderr, "meshgen: the torus needs --minor-radius below --radius\n");
        return false;
    }
    // Has to precede the flat-rim check, which copies the amplitude into the shape it tests.
    if (request.amplitude < 0) request.amplitude = request.shape == "demo" ? 0.2 : 0.1;
    if (request.shape == "flatpatch" && !isValidFlatRimPatch(flatRimShape(request))) {
        std::fprintf(stderr,
                     "meshgen: the flat-rim patch needs a resolution of at least 4, a positive amplitude,"
                     " and a slot that is even, at most resolution - 2, in an even resolution\n");
        return false;
    }
    if (request.shape == "demo" && !(request.amplitude < 1)) {
        std::fprintf(stderr, "meshgen: the demo amplitude must lie below 1\n");
        return false;
    }
    return true;
}

// Expects a request that completeRequest has accepted: the resolution is then positive and small
// enough for an int.
template <class Real>
GeneratedMesh<Real> generate(const Request& request) {
    const int n = static_cast<int>(request.resolution);
    if (request.shape == "sphere") return makeIcosphere<Real>(request.radius, request.center, n);
    if (request.shape == "demo")
        return makeDemoMesh<Real>(request.radius, request.center, n, request.amplitude,
                                  static_cast<uint64_t>(request.seed));
    if (request.shape == "patch")
        return makeBumpyPatch<Real>(request.size, request.center, n, request.amplitude);
    if (request.shape == "flatpatch") return makeFlatRimPatch<Real>(flatRimShape(request));
    int majorSegments = 3, minorSegments = 3;
    if (request.triangles > 0) {
        torusSegmentsForTriangles(request.triangles, request.radius, request.minorRadius,
                                  majorSegments, minorSegments);
    } else {
        // A closed ring needs at least three segments, so resolutions 1 and 2 are raised to 3.
        minorSegments = std::max(3, n);
        const double ratio = request.radius / request.minorRadius;
        // Scales the segments along the ring by the ratio of the radii, so that edges in both
        // directions come out about equally long. With the defaults, 32 * 1 / 0.3 = 106.67 rounds
        // to 107. The clamp is done in double because an extreme ratio would not fit the int it is
        // cast to.
        majorSegments = static_cast<int>(
            std::min<double>(kMaxGridResolution, std::max(3.0, std::round(minorSegments * ratio))));
    }
    // Matters for the counts from torusSegmentsForTriangles; those of the other branch are already
    // within the limit.
    majorSegments = std::min(majorSegments, kMaxGridResolution);
    minorSegments = std::min(minorSegments, kMaxGridResolution);
    return makeTorus<Real>(request.radius, request.minorRadius, request.center, majorSegments,
                           minorSegments);
}

// Real sets the type of the whole mesh, not just of the written file. The mesh is complete in
// memory before the output is written, and the return value is the exit status of the program.
template <class Real>
int generateAndWrite(const Request& request) {
    const GeneratedMesh<Real> mesh = generate<Real>(request);
    mcflow::StandardStreamsSink sink;
    if (!writeGeneratedMesh(request.out.c_str(), mesh, request.fileType, request.comments, sink)) {
        std::fprintf(stderr, "meshgen: cannot create '%s'\n", request.out.c_str());
        return 1;
    }
    std::printf("%s: %zu vertices, %zu triangles\n", request.out.c_str(), mesh.vertices.size(),
                mesh.triangles.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Request request;
    // The order matters: completeRequest works on parsed values, and the short circuit skips it
    // when parsing fails. Either function has already printed the specific reason, so the usage
    // text follows that message.
    if (!parseArguments(argc, argv, request) || !completeRequest(request)) {
        printUsage(argv[0]);
        return 1;
    }
    return request.doublePrecision ? generateAndWrite<double>(request)
                                   : generateAndWrite<float>(request);
}

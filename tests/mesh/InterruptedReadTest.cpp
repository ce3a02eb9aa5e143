// Reading a mesh through a FIFO while signals arrive: a handled signal that
// interrupts the open or a read is not a failure (the call is made again),
// unless the caller's interruption check says stop; and endless input on a
// pipe (header lines, an ascii line without an end) ends at a stated bound
// instead of growing until memory runs out.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mesh/TriangleMeshIO.h"
#include "tests/mesh/MeshTestFiles.h"

using namespace mesh_test;

namespace {

std::atomic<int> signalsHandled{0};

extern "C" void countSignal(int) { signalsHandled++; }

// A handler without SA_RESTART, as Python's and many programs' are: a
// blocking call it interrupts fails with EINTR.
struct InterruptingHandler {
    struct sigaction previous, previousPipe;
    InterruptingHandler() {
        struct sigaction action = {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous);
        // The writer outlives a reader that stops early.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previousPipe);
    }
    ~InterruptingHandler() {
        sigaction(SIGUSR1, &previous, nullptr);
        sigaction(SIGPIPE, &previousPipe, nullptr);
    }
};

long long bytesReadBy(pid_t thread) {
    std::ifstream io("/proc/self/task/" + std::to_string(thread) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// The system call the thread waits in ("0" read, "257" openat), or "" while
// it runs.
std::string blockingCallOf(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string call;
    file >> call;
    return call == "running" ? "" : call;
}

// Set once the reader has returned.
std::atomic<bool> readerDone{false};

// Waits until the reader has read `bytes` since `base` and sleeps in the
// call; false once the reader has returned.
bool waitUntilBlocked(pid_t reader, const char* call, long long base, long long bytes) {
    while (!readerDone) {
        if (bytesReadBy(reader) - base >= bytes && blockingCallOf(reader) == call) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// Writes the parts into the FIFO one by one, and before each (and before the
// writer opens the FIFO, while the reader waits in its open) interrupts the
// reader's blocking call with a handled signal.
void writeWithSignals(const std::string& fifo, pthread_t readerThread, pid_t reader,
                      const std::vector<std::string>& parts) {
    const long long base = bytesReadBy(reader);
    if (!waitUntilBlocked(reader, "257", base, 0)) return;
    int handled = signalsHandled;
    pthread_kill(readerThread, SIGUSR1);
    while (signalsHandled == handled) std::this_thread::yield();
    // Not a blocking open: a reader that stopped at its open never comes.
    int descriptor = -1;
    while (descriptor < 0) {
        descriptor = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (descriptor >= 0) break;
        if (readerDone) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    long long sent = 0;
    for (const std::string& part : parts) {
        if (!waitUntilBlocked(reader, "0", base, sent)) break;
        handled = signalsHandled;
        pthread_kill(readerThread, SIGUSR1);
        while (signalsHandled == handled) std::this_thread::yield();
        if (write(descriptor, part.data(), part.size()) != ssize_t(part.size())) break;
        sent += (long long)part.size();
    }
    close(descriptor);
}

struct FifoRead {
    int status = 0;
    MeshReadFailure failure = MeshReadFailure::None;
    std::vector<MeshVertex<float>> vertices;
    std::vector<MeshTriangle> triangles;
    std::string errors;
    int signals = 0;
};

FifoRead readFifoWithSignals(const std::vector<std::string>& parts, const PlyReadOptions& options = {}) {
    InterruptingHandler handler;
    const std::string fifo = tempPath("fifo");
    unlink(fifo.c_str());
    FifoRead result;
    if (mkfifo(fifo.c_str(), 0600) != 0) return result;
    const int before = signalsHandled;
    const pid_t reader = pid_t(syscall(SYS_gettid));
    readerDone = false;
    std::thread writer(writeWithSignals, fifo, pthread_self(), reader, parts);
    mcflow::CollectingSink sink;
    int fileType = 0;
    result.status =
        read_triangle_mesh(fifo.c_str(), result.vertices, result.triangles, fileType, sink, &result.failure, nullptr, options);
    readerDone = true;
    writer.join();
    for (const std::string& error : sink.errors()) result.errors += error;
    result.signals = signalsHandled - before;
    unlink(fifo.c_str());
    return result;
}

const std::string tetrahedronHeaderStart = "ply\nformat ascii 1.0\nelement vertex 4\n";
const std::string tetrahedronHeaderRest =
    "property float x\nproperty float y\nproperty float z\nelement face 4\nproperty list uchar int "
    "vertex_indices\nend_header\n";
const std::string tetrahedronData = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";

std::string binaryTetrahedron() {
    std::string bytes =
        "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty "
        "float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n";
    const float coordinates[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (float c : coordinates) appendLittle(bytes, c);
    const int32_t faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (const auto& face : faces) {
        appendLittle(bytes, uint8_t(3));
        for (int32_t index : face) appendLittle(bytes, index);
    }
    return bytes;
}

// Signals during the open, inside the header and inside the data, of an
// ascii file (read a character at a time) and a binary one (a block at a
// time): the mesh is read whole.
TEST(InterruptedRead, AHandledSignalDuringAReadFromAFifoIsNoFailure) {
    const std::string binary = binaryTetrahedron();
    const size_t binaryHeader = binary.find("end_header\n") + 11;
    struct Case {
        const char* what;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {"ascii",
         {tetrahedronHeaderStart, tetrahedronHeaderRest, tetrahedronData.substr(0, 13), tetrahedronData.substr(13)}},
        {"binary",
         {binary.substr(0, 20), binary.substr(20, binaryHeader - 20), binary.substr(binaryHeader, 30),
          binary.substr(binaryHeader + 30)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FifoRead read = readFifoWithSignals(c.parts);
        EXPECT_EQ(read.status, 1) << read.errors;
        EXPECT_EQ(read.vertices.size(), 4u);
        ASSERT_EQ(read.triangles.size(), 4u);
        EXPECT_EQ(read.triangles[3][0] * 100 + read.triangles[3][1] * 10 + read.triangles[3][2], 123);
        EXPECT_EQ(read.vertices[3][2], 1.0f);
        // The open's and every part's.
        EXPECT_EQ(read.signals, 1 + int(c.parts.size()));
    }
}

// The caller's check, asked after the interrupted call, ends the read (here
// the open, which waits for the FIFO's writer): the caller can stop a read
// that waits for a writer that never comes.
TEST(InterruptedRead, TheInterruptionCheckEndsTheRead) {
    PlyReadOptions options;
    options.interrupted = [] { return signalsHandled > 0; };
    signalsHandled = 0;
    const FifoRead read = readFifoWithSignals({tetrahedronHeaderStart, tetrahedronHeaderRest}, options);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.failure, MeshReadFailure::Interrupted);
    EXPECT_NE(read.errors.find("the reading was interrupted"), std::string::npos) << read.errors;
}

// A writer of endless text into a FIFO, until the reader closes it.
void writeEndlessly(const std::string& fifo, const std::string& start, const std::string& repeated) {
    const int descriptor = open(fifo.c_str(), O_WRONLY);
    if (descriptor < 0) return;
    bool open = write(descriptor, start.data(), start.size()) == ssize_t(start.size());
    std::string block;
    while (block.size() < 65536) block += repeated;
    while (open) open = write(descriptor, block.data(), block.size()) > 0;
    close(descriptor);
}

struct EndlessRead {
    int status;
    MeshReadFailure failure;
    std::string errors;
};

EndlessRead readEndless(const std::string& start, const std::string& repeated, const PlyReadOptions& options) {
    InterruptingHandler handler;  // for SIGPIPE
    const std::string fifo = tempPath("endless");
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return {-1, MeshReadFailure::None, "no FIFO"};
    std::thread writer(writeEndlessly, fifo, start, repeated);
    std::vector<MeshVertex<float>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    mcflow::CollectingSink sink;
    EndlessRead read;
    read.failure = MeshReadFailure::None;
    read.status = read_triangle_mesh(fifo.c_str(), vertices, triangles, fileType, sink, &read.failure, nullptr, options);
    writer.join();
    for (const std::string& error : sink.errors()) read.errors += error;
    unlink(fifo.c_str());
    return read;
}

// Endless comment lines are refused at the header's bound (the default one,
// 16 MB), with a message that states it; an endless ascii line at the line
// bound.
TEST(InterruptedRead, EndlessInputOnAPipeEndsAtAStatedBound) {
    const EndlessRead header = readEndless("ply\nformat ascii 1.0\n", "comment endless\n", PlyReadOptions());
    EXPECT_EQ(header.status, 0);
    EXPECT_EQ(header.failure, MeshReadFailure::NotPly);
    EXPECT_NE(header.errors.find("\": ply_parse_header: the header passes 16 MB at line "), std::string::npos)
        << header.errors;
    EXPECT_NE(header.errors.find(", far beyond any PLY header: refused\n"), std::string::npos) << header.errors;

    // One header line without an end counts against the same bound.
    PlyReadOptions small;
    small.headerBytes = 4096;
    small.lineBytes = 1000;
    const EndlessRead headerLine = readEndless("ply\nformat ascii 1.0\ncomment ", "x", small);
    EXPECT_NE(headerLine.errors.find("ply_parse_header: the header passes 4096 bytes at line 3, far beyond any "
                                     "PLY header: refused\n"),
              std::string::npos)
        << headerLine.errors;

    const EndlessRead line = readEndless(asciiHeader(2, "") + "0 0 0\n1 1", " 1", small);
    EXPECT_EQ(line.failure, MeshReadFailure::BadData);
    EXPECT_NE(line.errors.find("line 9 is longer than 1000 bytes, the most an ascii element line may hold\n"),
              std::string::npos)
        << line.errors;
}

// Lines up to the bound are read, and a header up to its bound.
TEST(InterruptedRead, InputWithinTheBoundsIsRead) {
    PlyReadOptions small;
    small.lineBytes = 12;
    small.headerBytes = tetrahedronHeaderStart.size() + tetrahedronHeaderRest.size();
    const std::string path = tempPath("within.ply");
    writeFile(path, tetrahedronHeaderStart + tetrahedronHeaderRest + "0 0 0\n1 0 0\n0 1 0\n0 0 1.000000\n" +
                        tetrahedronData.substr(24));
    std::vector<MeshVertex<float>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    mcflow::CollectingSink sink;
    EXPECT_EQ(read_triangle_mesh(path.c_str(), vertices, triangles, fileType, sink, nullptr, nullptr, small), 1)
        << (sink.errors().empty() ? "" : sink.errors()[0]);
    small.lineBytes = 11;
    EXPECT_EQ(read_triangle_mesh(path.c_str(), vertices, triangles, fileType, sink, nullptr, nullptr, small), 0);
    small.lineBytes = 12;
    small.headerBytes -= 1;
    EXPECT_EQ(read_triangle_mesh(path.c_str(), vertices, triangles, fileType, sink, nullptr, nullptr, small), 0);
    std::remove(path.c_str());
}

}  // namespace

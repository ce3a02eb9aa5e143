/*
 * Copies the viewer's mesh into GL buffers and draws it from them. Both uploads fill a temporary
 * array, hand it to glBufferData, which takes its own copy, and free it at once. The index buffer
 * is filled a single time, while the vertex buffer keeps its name and gets new contents on each
 * rebuild.
 */
#include "GUI/MeshBuffers.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>

// A temporary array for a buffer upload; reports a failed allocation.
static void* uploadArray(size_t bytes, const char* bufferName) {
    // malloc(0) may return null, which an empty mesh would then report as a failed allocation, so
    // at least one byte is requested.
    void* memory = std::malloc(bytes ? bytes : 1);
    if (!memory) std::fprintf(stderr, "[Error] Failed to allocate %zu bytes for the %s buffer\n", bytes, bufferName);
    return memory;
}

void createIndexBuffer(ViewerState& viewer) {
    if (viewer.indexBuffer != 0) return;
    glGenBuffers(1, &viewer.indexBuffer);
    const size_t indexCount = 3 * viewer.triangles.size();
    unsigned* indices = static_cast<unsigned*>(uploadArray(sizeof(unsigned) * indexCount, "index"));
    if (!indices) return;
    // Triangle t fills entries 3t to 3t + 2, so triangle 2 fills 6, 7 and 8.
    for (size_t t = 0; t < viewer.triangles.size(); ++t)
        for (int corner = 0; corner < 3; ++corner)
            indices[3 * t + corner] = unsigned(viewer.triangles[t][corner]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, viewer.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(sizeof(unsigned) * indexCount), indices, GL_STATIC_DRAW);
    std::free(indices);
}

void rebuildVertexBuffer(ViewerState& viewer) {
    if (viewer.vertexBuffer == 0) glGenBuffers(1, &viewer.vertexBuffer);
    const size_t vertexCount = viewer.displayPositions.size();
    float* vertices = static_cast<float*>(uploadArray(4 * sizeof(float) * vertexCount, "vertex"));
    if (!vertices) return;
    for (size_t v = 0; v < vertexCount; ++v) {
        const std::array<float, 3>& p = viewer.displayPositions[v];
        vertices[4 * v + 0] = p[0];
        vertices[4 * v + 1] = p[1];
        vertices[4 * v + 2] = p[2];
        // The vertex shader reads w as the colour value and transforms with 1 in its place, so w =
        // 1 tints the surface red without affecting its position.
        vertices[4 * v + 3] = 1.0f;
    }
    glBindBuffer(GL_ARRAY_BUFFER, viewer.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(4 * sizeof(float) * vertexCount), vertices, GL_DYNAMIC_DRAW);
    std::free(vertices);
}

void drawMeshElements(const ViewerState& viewer) {
    if (viewer.vertexBuffer == 0 || viewer.indexBuffer == 0) return;
    glColor3fv(viewer.drawColour);
    glEnableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, viewer.vertexBuffer);
    // The stride of 16 bytes is four floats. The null pointer means offset 0 in the buffer bound
    // to GL_ARRAY_BUFFER at this moment, so the bind has to come first.
    glVertexPointer(4, GL_FLOAT, 16, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, viewer.indexBuffer);
    glDrawElements(GL_TRIANGLES, GLsizei(3 * viewer.triangles.size()), GL_UNSIGNED_INT, nullptr);
    glDisableClientState(GL_VERTEX_ARRAY);
}

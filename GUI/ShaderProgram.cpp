/*
 * Holds the GLSL sources of the mesh and builds them into the program that is made current. The
 * vertex shader passes on the eye-space position, the vector to light 0 and the colour value in w.
 * The fragment shader lights each pixel from these, so the varyings have to be declared alike in
 * both sources. Compile and link errors are printed to stderr and the build carries on.
 */
#include "GUI/ShaderProgram.h"

#include <GL/glew.h>

#include <cstdio>

// Statements are separated by runs of tabs so that each source is one line.
const char* const vertexShaderSource =
    "varying vec4 pos;\t\tvarying vec3 V2L;\t\tvarying float inColor;\t\t"
    "void main(){\t\t"
    "inColor = gl_Vertex.w;\t\t"
    "vec4 vertex = vec4(gl_Vertex.xyz, 1.0);\t\t"
    "pos = gl_ModelViewMatrix * vertex;\t\t"
    "gl_Position = gl_ModelViewProjectionMatrix * vertex;\t\t"
    "V2L = vec3(gl_LightSource[0].position - pos);\t\t"
    "}";

// The normal comes from the screen derivatives of the position, which gives flat facets and needs
// no normal array. The colour value runs from blue at -1 through gray at 0 to red at 1, then is
// averaged with gray: -0.5 gives (0.4, 0.4, 0.9), then (0.6, 0.6, 0.85). V2L points towards the
// light, so its reflection points into the surface and is compared with the direction from the eye
// to the point.
const char* const fragmentShaderSource =
    "varying vec4 pos;\t\tvarying vec3 V2L;\t\tvarying float inColor;\t\t"
    "void main(){\t\t"
    "vec3 normal = normalize( cross(dFdx(pos.xyz),dFdy(pos.xyz)) );\t\t"
    "vec3 r\t\t= normalize( reflect(V2L, normal) );\t\t"
    "vec3 v\t\t= normalize( pos.xyz );\t\t"
    "vec4 gray = vec4(0.8, 0.8, 0.8, 1.0);\t\t"
    "vec4 blue = vec4(0.0, 0.0, 1.0, 1.0);\t\t"
    "vec4 red = vec4(1.0, 0.0, 0.0, 1.0);\t\t"
    "vec4 color;\t\t"
    "if( inColor<0.0 ) color = blue*(-inColor) + gray*(1.0+inColor);\t\t"
    "else color = red*inColor + gray*(1.0-inColor);\t\t"
    "color = (color+gray)/2.0;\t\t"
    "gl_FragColor = color * dot(normal,normalize(V2L)) + vec4(1) * pow( max(0.0,dot(r,v)), 100.0 ) ;\t\t"
    "}";

namespace {

constexpr int infoLogCapacity = 1024;

// The failure text is itself the printf format, so it needs exactly one %s for the log. The shader
// name is returned even when compilation fails.
GLuint compileShader(GLenum type, const char* source, const char* failureFormat) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_FALSE) {
        // Zero-filled, so an empty string is printed if GL writes no log; a longer log is cut to
        // the capacity.
        char log[infoLogCapacity] = {};
        glGetShaderInfoLog(shader, infoLogCapacity, nullptr, log);
        std::fprintf(stderr, failureFormat, log);
    }
    return shader;
}

}  // namespace

unsigned buildShaderProgram() {
    const GLuint vertexShader =
        compileShader(GL_VERTEX_SHADER, vertexShaderSource, "Error in the vertex shader compilation:\n %s\n");
    const GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, fragmentShaderSource,
                                                "Error in the fragment shader compilation:\n %s\n");
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    // Both shaders have to be attached before this call, and a shader that failed to compile makes
    // the link fail and report as well.
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_FALSE) {
        char log[infoLogCapacity] = {};
        glGetProgramInfoLog(program, infoLogCapacity, nullptr, log);
        std::fprintf(stderr, "Error in th shader linking:\n %s\n", log);
    }
    glUseProgram(program);
    return program;
}

#pragma once
// The shader program that lights and tints the surface: a flat normal from
// screen-space derivatives, light 0 with a sharp highlight, and a tint from
// the vertex's w (0 grey, 1 red, negative towards blue).

// Sources of the two shaders (GLSL 1.10 built-ins).
extern const char* const vertexShaderSource;
extern const char* const fragmentShaderSource;

// Compiles both shaders and links them, printing the info log of a failed
// compile or link on stderr, and makes the program current whatever the
// outcome. Returns the program name. Needs a current GL 2.0 context.
unsigned buildShaderProgram();

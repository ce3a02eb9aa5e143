#pragma once

// The whole program for the command line `argv` (argc tokens, the program name
// first): reads the options; without `in` prints the usage text and returns 1;
// otherwise runs the configuration the options select and returns its status.
int runProgram(int argc, char** argv);

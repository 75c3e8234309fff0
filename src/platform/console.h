// The command interpreter's "pause", for a program that may have no console
// at all: it waits for an answer only where someone can give one.
#pragma once

#include <cstdio>

#include <unistd.h>

// When fdIn is a terminal: shows "Press Enter to continue . . . " on pOut and
// waits for a line end (or the end of input) on fdIn. Otherwise it returns at
// once, so a program started from a desktop or with its input redirected
// never blocks here.
void ConsolePause(int fdIn = STDIN_FILENO, std::FILE* pOut = stdout);

// Console output of the terminal: every line goes to Ports().console (or
// nowhere when that is null), fatal errors end the program with status 1.
#pragma once

#include <cstdio>

namespace terminal {

// printf to the console port.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One whole line: the text and a line end.
void SayLine(const char* text);

// A fatal console line ("File Read Error.", "Wrong Input Error!"), then exit status 1.
[[noreturn]] void FatalLine(const char* text);
// One line on stderr naming the file that could not be written, then exit status 1.
[[noreturn]] void FatalWrite(const char* fileName, int error);
// One line on stderr saying the card lock cannot be had, then exit status 1.
[[noreturn]] void FatalLock(int error);

}  // namespace terminal

// Message files: help texts in sections per language.
#pragma once

#include <cstddef>

constexpr int kMsgFileFirstHandle = 123;
constexpr int kMsgFileSlots = 4;

// Opens the file and seeks the section for `language`: a handle 123..126, -1
// when four message files are open, -2 when the file cannot be opened.
int msgFileOpen(const char* fileName, const char* language);
// Next line of the section (the text behind its ':') into `line` (cut to
// size - 1); 1 with a line, 0 at the section's end or for a handle not open.
int msgFileReadLine(int handle, char* line, size_t size);
void msgFileClose(int handle);
// Reads the language's section line by line and writes each line to standard
// output; 1 when the section gave at least one line.
int msgFilePrint(const char* fileName, const char* language);

// User macro files: an approach or retract macro written as a small program of
// moves in a local frame that starts at the path end.
//
// Each line holds one command "NAME(arguments)"; "#" starts a comment. LINE(d)
// moves d along the frame's X axis; ARC(r, angle, dz) draws a chorded arc of
// radius r turning about the frame's Z axis by the angle (degrees), rising dz
// along the world Z axis, and turns the frame with it; ROTX, ROTY, ROTZ(angle)
// turn the frame; CC and PP are accepted and do nothing. Every kept line is
// attached to the macro as a MacroNote. The file is outside input: only
// regular files are read, numbers in the C locale, and the macro's size is
// capped.
#pragma once

#include <cstddef>
#include <string>

#include "geometry/vec.h"

struct MacroDef;
struct MacroPath;

// The local frame: X = unit(P - Q) away from the path, Y = unit(+Z x X),
// Z = unit(X x Y).
struct MacroFrame {
  Vec3 x, y, z;
};

enum MacroCommand : int {
  kMacroCmdNone = 0,  // not a command
  kMacroCmdLine = 1,
  kMacroCmdArc = 2,
  kMacroCmdRotX = 10,
  kMacroCmdRotY = 11,
  kMacroCmdRotZ = 12,
  kMacroCmdCC = 20,
  kMacroCmdPP = 30,
};

// Longest line kept; the rest of a longer line is skipped.
constexpr size_t kMacroFileLineMax = 511;
// Most points and most notes of one macro.
constexpr int kMacroFileMaxPoints = 100000;
constexpr int kMacroFileMaxNotes = 100000;

// 1 with the frame, or 0 when |P - Q| < 1e-5 or X is vertical (a cross
// product shorter than 1e-5).
int macroFrameBuild(const Vec3& p, const Vec3& q, MacroFrame* frame);
// Turns the frame by `angle` (radians) about its own X (command 10), Y (11) or
// Z (12) axis.
void macroFrameTurn(MacroFrame* frame, int command, double angle);

// Cleans a line in place: it ends at the first carriage return or line feed,
// then at the first "#", and loses its trailing spaces (tabs stay).
void macroLineClean(std::string& line);
// The code of a command text compared exactly (case matters), kMacroCmdNone
// for any other text.
int macroCommandCode(const std::string& text);

// Reads the user macro file `fileName` into a macro of `type` (shape 100,
// point 0 = P, capacity grown by 100) with the definition's angle step as the
// chord step of ARC. Null without a message when the frame cannot be built;
// null with message 9999 and the file name when the file cannot be opened
// (once per run and name), for a syntax error (unknown command, no "(" or no
// ")" after it, a NUL byte), a number that is not finite, an ARC whose step is
// at most 1e-5 or not finite, a macro that would pass its caps or a point that
// is not finite, and when memory runs out.
MacroPath* macroFileRead(int type, const Vec3& p, const Vec3& q, const MacroDef& def, const char* fileName);

// Run start: no file has been reported missing.
void macroFileResetRun();

// The tool contours of a run: five contours of the tool assembly, created when
// a run's output starts and freed when it ends. In a CFG-mode run they are read
// from the exchange file that `*TOOL_CONTOUR` names.
#pragma once

#include <cstdint>

struct CycleContext;

struct ToolContourElem {
  int32_t kind;  // 0 start point, 1 line, 2 arc (negative direction), 3 arc
  double x, y;   // end point
  double a, b;   // further arc values
};

struct ToolContour {
  int32_t count;
  int32_t capacity;
  ToolContourElem* elements;
};

enum ToolContourIndex { kContourTool, kContourExtrusion, kContourHolder, kContourHead, kContourExtension, kContourCount };

struct ToolContourSet {
  ToolContour contours[kContourCount];
};

// Elements of a new array and of each growth step.
constexpr int32_t kToolContourGrowth = 32;
// Most elements one contour holds; later ones are ignored (every growth copies
// the whole array).
constexpr int32_t kToolContourMaxElements = 10000;

// Allocates the context's set (five empty contours) and stores it in the
// context; when the context's tool-contour switch is 1 the file named by the
// run (the last `*TOOL_CONTOUR` line in CFG mode, else the parameter
// "toolContour") is read into it.
void toolContourLoad(CycleContext* context);

// Empties the set's contours (their arrays are kept for reuse) and fills them
// from the exchange file. A null or empty name, a name beginning with "|", a
// file that is not a regular file or does not open, or a rejected header leave
// the set empty (0). A syntax error, a file that breaks off inside a record or
// inside a scope, a coordinate that is no finite number (or too long to be
// held) and running out of memory end the read with the whole set empty (-1):
// never half a contour. 1 when the file was read to its end. Failures are
// traced.
int toolContourRead(const char* fileName, ToolContourSet* set);

// Only on an empty contour: element 0 becomes a start point at (x, y), count 1,
// in the contour's array (32 zeroed elements when it has none). 1 when
// started, 0 when the contour was not empty or memory ran out (left empty).
int toolContourStart(double x, double y, ToolContour* contour);
// Only on a started contour: appends a line (kind 1), an arc of negative
// direction (kind 2) or another arc (kind 3) ending at (x, y) with the further
// values a, b; a full array is replaced by one 32 elements longer. 1 when
// appended; 0 for an empty contour, one already holding the most elements, or
// when memory ran out (nothing added).
int toolContourAddLine(double x, double y, ToolContour* contour);
int toolContourAddArcNeg(double x, double y, double a, double b, ToolContour* contour);
int toolContourAddArc(double x, double y, double a, double b, ToolContour* contour);

// Frees the contours' element arrays and zeroes their counts and capacities;
// the caller frees the set itself.
void toolContourClear(ToolContourSet* set);

// The tool contours of a run: five contours of the tool assembly, created when
// a run's output starts and freed when it ends.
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

// Allocates the context's set (five empty contours) and stores it in the
// context; the contour file is read into it when the context's switch is on.
void toolContourLoad(CycleContext* context);
// Frees the contours' element arrays and zeroes their counts and capacities;
// the caller frees the set itself.
void toolContourClear(ToolContourSet* set);

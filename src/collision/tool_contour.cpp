#include "collision/tool_contour.h"

#include "framework/cycle_context.h"
#include "framework/mem.h"

void toolContourLoad(CycleContext* context) {
  if (context->toolContours) {  // a set left from an earlier start of output
    toolContourClear(context->toolContours);
    memFree(context->toolContours);
  }
  context->toolContours = static_cast<ToolContourSet*>(memAllocZero(sizeof(ToolContourSet)));
  // Reading the contour file named by the run comes with the contour reader.
}

void toolContourClear(ToolContourSet* set) {
  if (!set) return;
  for (ToolContour& c : set->contours) {
    if (c.capacity > 0) memFree(c.elements);
    c.elements = nullptr;
    c.count = 0;
    c.capacity = 0;
  }
}

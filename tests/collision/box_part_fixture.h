// A part model made of axis-aligned boxes, written as an STL file and loaded
// as an element model with grids, for the holder check tests.
#pragma once

#include "support/asm_outline.h"
#include "support/facet_files.h"
#include "support/temp_dir.h"
#include "surface/surf_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct BoxPart {
  testsupport::TempDir dir;
  SurfaceModel model{};
  bool loaded = false;

  BoxPart() = default;
  BoxPart(const BoxPart&) = delete;
  BoxPart& operator=(const BoxPart&) = delete;
  ~BoxPart() { clear(); }
  void clear() {
    if (loaded) surfModelFreeGeometry(&model);
    loaded = false;
  }
  // The boxes with `tool` as the model's tool; a failed load fails the test.
  void load(const std::vector<asmref::Box>& boxes, ToolShape* tool) {
    clear();
    std::vector<testsupport::RefTriangle> tris;
    for (const asmref::Box& b : boxes)
      for (const auto& t : asmref::boxTriangles(b)) tris.push_back(t);
    surfModelInit(&model, kSurfKindElements);
    model.tool = tool;
    const std::string file = dir.write("part.stl", testsupport::stlAscii(tris));
    ASSERT_EQ(surfModelLoad(&model, file.c_str()), 0);
    ASSERT_EQ(surfModelBuildGrids(&model), 1);
    loaded = true;
  }
};

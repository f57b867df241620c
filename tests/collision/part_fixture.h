// A part model made of test triangles: written as an ASCII STL into a private
// directory and loaded as an element model with its bucket grid, over a ball
// of radius 5. Freed with the object.
#pragma once

#include "support/facet_files.h"
#include "support/temp_dir.h"
#include "surface/surf_model.h"

#include <string>
#include <vector>

namespace colltest {

struct TestPart {
  ToolShape tool{kToolBall, 5, 5, 0, 0, 10, 0, 0, 0};
  SurfaceModel model{};
  bool loaded = false;
  testsupport::TempDir dir;

  TestPart() = default;
  TestPart(const TestPart&) = delete;
  TestPart& operator=(const TestPart&) = delete;
  ~TestPart() { free(); }

  // Replaces the model by one of the triangles: true when it loads.
  bool load(const std::vector<testsupport::RefTriangle>& tris) {
    free();
    surfModelInit(&model, kSurfKindElements);
    model.tool = &tool;
    const std::string file = dir.write("part.stl", testsupport::stlAscii(tris));
    loaded = true;
    return surfModelLoad(&model, file.c_str()) == 0 && surfModelBuildGrids(&model) == 1;
  }
  void free() {
    if (loaded) surfModelFreeGeometry(&model);
    loaded = false;
  }
};

}  // namespace colltest

// Writes kbx surface files in their fixed line layout for the reader's tests:
// the exchange-file header and one object per surface, as the host writes them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "support/nurbs_reference.h"

using KbxTrimContour = std::vector<std::array<double, 2>>;

struct KbxSurfWriteOptions {
  std::string object = "oBsplSrf";
  double offset = 0.0;
  bool trimmed = false;
  std::string trimType = "curve2D";
  // Trimming loops: a loop of one contour is written as an oContour, one of
  // several as an oCrvSet.
  std::vector<std::vector<KbxTrimContour>> loops;
};

// The four header lines.
std::string kbxSurfFileHeader();
// One surface object.
std::string kbxSurfObjectText(const RefNurbs& surface, const KbxSurfWriteOptions& options);
// Writes `text` to `path`; false on failure.
bool kbxWriteTextFile(const std::string& path, const std::string& text);

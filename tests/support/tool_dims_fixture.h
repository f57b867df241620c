// The tool, holder and head dimensions the tool assembly tests share: a ball
// of radius 5 sticking out 50 from a two-step holder (30 then 40 wide, up to
// 70 and 100) under a two-step head (80 then 120 wide, up to 150 and 200).
// Tests change the field their case is about.
#pragma once

#include "collision/tool_holder_dims.h"
#include "surface/surf_model.h"

namespace testsupport {

inline ToolHolderDims ballToolDims() {
  ToolHolderDims d{};
  d.type = kToolBall;
  d.radius = 5;
  d.cornerRadius = 5;
  d.stickOut = 50;
  d.tipLength = 20;
  d.shaftDiameter = 10;
  d.holder1Top = 70;
  d.holder2Top = 100;
  d.holder1Diameter = 30;
  d.holder2Diameter = 40;
  d.head1Top = 150;
  d.head1Diameter = 80;
  d.head2Top = 200;
  d.head2Diameter = 120;
  d.coneAngle = 0.3;
  return d;
}

// The benchmarks' tool over wheel_in_box.stl: a ball of radius 3 sticking out
// 30 from a holder 20 then 32 wide (up to 45 and 70) under a head 60 then 90
// wide (up to 110 and 150).
inline ToolHolderDims wheelToolDims() {
  ToolHolderDims d{};
  d.type = kToolBall;
  d.radius = 3;
  d.cornerRadius = 3;
  d.stickOut = 30;
  d.tipLength = 12;
  d.shaftDiameter = 6;
  d.holder1Top = 45;
  d.holder2Top = 70;
  d.holder1Diameter = 20;
  d.holder2Diameter = 32;
  d.head1Top = 110;
  d.head1Diameter = 60;
  d.head2Top = 150;
  d.head2Diameter = 90;
  d.coneAngle = 0.3;
  return d;
}

}  // namespace testsupport

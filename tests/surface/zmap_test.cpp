// The z-map record: node counts over a box worked by hand, no nodes below the
// smallest step, the filling's lowest and gap heights, and failures.
#include "surface/zmap.h"

#include <gtest/gtest.h>

#include <limits>

#include "framework/mem.h"
#include "surface/surf_model.h"

namespace {

TEST(ZMap, NodesOverTheBox) {
  struct Case {
    double step;
    Vec3 lo, hi;
    int rows, columns;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.0, {0, 0, 0}, {20, 10, 5}, 11, 21},          // int(10 / 1) + 1, int(20 / 1) + 1
      {0.3, {-1, -2, 0}, {1, 2, 0}, 14, 7},           // int(4 / 0.3) = 13, int(2 / 0.3) = 6
      {2.5, {5, 5, 0}, {5, 5, 0}, 1, 1},              // a box without extent
      {1.0, {5, 5, 0}, {0, 0, 0}, 1, 1},              // reversed corners: negative quotients
      {-2.0, {0, 0, 0}, {10, 10, 0}, 1, 1},           // a negative step: negative quotients
      {0x1p-16, {0, 0, 0}, {0x1p-16, 0x3p-16, 0}, 4, 2},  // a step near the smallest, exact quotients
      {1.0, {0, 0, 0}, {inf, 3, 0}, 4, 1},            // a quotient beyond int32 gives 1
  };
  for (const Case& c : cases) {
    ZMap* z = zMapCreate(c.step, c.lo, c.hi);
    ASSERT_NE(z, nullptr) << c.step;
    EXPECT_EQ(z->rows, c.rows) << c.step;
    EXPECT_EQ(z->columns, c.columns) << c.step;
    EXPECT_EQ(z->x0, c.lo.x);
    EXPECT_EQ(z->y0, c.lo.y);
    EXPECT_EQ(z->step, c.step);
    EXPECT_EQ(z->lowestHeight, -10000.0);
    ASSERT_NE(z->heights, nullptr);
    for (int i = 0; i < z->rows; ++i) ASSERT_NE(z->heights[i], nullptr);
    EXPECT_EQ(z->grid, nullptr);
    zMapFree(z);
  }
  for (double step : {0.0, 9.99e-6, -9.99e-6, std::numeric_limits<double>::quiet_NaN()}) {
    ZMap* z = zMapCreate(step, Vec3{0, 0, 0}, Vec3{100, 100, 0});
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->rows, 0);
    EXPECT_EQ(z->columns, 0);
    EXPECT_EQ(z->heights, nullptr);
    zMapFree(z);
  }
  zMapFree(nullptr);
}

TEST(ZMap, TooManyNodesOrNoMemoryGiveNull) {
  EXPECT_EQ(zMapCreate(1e-5, Vec3{0, 0, 0}, Vec3{1, 1, 0}), nullptr) << "1e10 nodes";
  for (long budget = 0; budget < 12; ++budget) {
    memTestFailAfter(budget);
    ZMap* z = zMapCreate(1.0, Vec3{0, 0, 0}, Vec3{3, 9, 0});
    memTestFailAfter(-1);
    if (z) {
      EXPECT_EQ(z->rows, 10);
      for (int i = 0; i < z->rows; ++i) EXPECT_NE(z->heights[i], nullptr);
    }
    zMapFree(z);
  }
}

TEST(ZMap, FillSetsTheLowestAndTheGapHeights) {
  SurfaceModel model;
  surfModelInit(&model, kSurfKindTriangles);
  model.zMin = -3.5;
  ZMap* z = zMapCreate(0.5, Vec3{0, 0, 0}, Vec3{2, 1, 0});
  ASSERT_EQ(zMapFill(z, &model), 1);
  EXPECT_EQ(z->lowestHeight, -3.5);
  for (int i = 0; i < z->rows; ++i)
    for (int j = 0; j < z->columns; ++j) EXPECT_EQ(z->heights[i][j], -4.5);
  EXPECT_EQ(zMapFill(z, nullptr), -1);
  EXPECT_EQ(zMapFill(nullptr, &model), -1);
  zMapFree(z);
  ZMap* empty = zMapCreate(0.0, Vec3{0, 0, 0}, Vec3{2, 1, 0});
  EXPECT_EQ(zMapFill(empty, &model), 1);
  EXPECT_EQ(empty->lowestHeight, -10000.0);
  zMapFree(empty);
}

}  // namespace

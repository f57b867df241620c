// Rows of the flank grid: the cutting intervals of one sampled iso-line, the
// ordered row list of one direction, and the joins between the rows of the
// two directions at their crossings.
//
// Direction 0: a row of constant u, whose intervals run along v. Direction 1:
// a row of constant v, whose intervals run along u. Row parameters and the
// coordinates along a row are scaled parameters (lengths). Rows and their
// intervals are records of the list's BoundaryArena (boundary_node.h).
#pragma once

#include "flank/boundary_node.h"

#include <cstdint>

struct ToolPath;

struct FlankRow {
  int32_t count;     // intervals, one per cutting run, in row order
  int32_t capacity;
  NodePair** pairs;
  int32_t direction;  // 0 constant u, 1 constant v
  double param;       // the row parameter
};

struct FlankRowList {
  int32_t direction;  // 0 rows of constant u, 1 rows of constant v
  double length;      // range of the row parameter
  double step;        // row step
  int32_t count;      // rows in ascending order of their parameter
  int32_t capacity;
  FlankRow** rows;
  BoundaryArena* arena;
};

// From `position` (below 0 taken as 0) skips points of kind 2. None left: 0.
// Otherwise 1 with position := the first point of the run and end := the
// last point before the next kind-2 point, or the path's last point.
int pathNextCutRun(const ToolPath* path, int* end, int* position);

// A row of the arena from a lifted, sampled path: one interval per cutting
// run of two points or more whose first and last parameters differ. A node's
// running coordinate is the point's path parameter, its constant coordinate
// the row parameter; point and axis come from the path (axis (0, 0, 0) when
// the path has none); flag 1 on the path's first and last point. Null when
// out of memory (or for a null arena or path).
FlankRow* flankRowInit(BoundaryArena* arena, const ToolPath* path, int direction, double parameter);
// nodePairSplitAtRows for every interval of the row: 0, or -1 out of memory.
int flankRowSplit(FlankRow* row, FlankRowList* crossList, double tolerance);

// Empty list of the arena.
void rowListInit(FlankRowList* list, BoundaryArena* arena, int direction, double length, double step);
// flankRowSplit for every row: 0, or -1 out of memory.
int rowListSplitAll(FlankRowList* list, FlankRowList* crossList, double tolerance);
// The row whose parameter equals x within 1e-5; the first row when x is below
// the first row's parameter; null for an empty list, for x more than 1e-5
// above the last row's parameter or when no row matches.
FlankRow* rowListFind(const FlankRowList* list, double x);
// Inserts the row keeping the ascending order; *position := the index of the
// row that holds its intervals. A row whose parameter equals a listed row's
// within 1e-5 is merged into that row instead: its intervals go in at their
// place in ascending running coordinate, those that overlap (or touch within
// 1e-5) a listed interval are dropped, and the row itself is dropped (its
// record stays with the arena, emptied). Rows are merged before they are
// split. 0, or -1 out of memory (list unchanged).
int rowListInsertSorted(FlankRowList* list, FlankRow* row, int* position);
// Joins the row at `position` to the crossing intervals of its neighbouring
// rows that stop between them: where two consecutive crossings of an interval
// of the row before (after) reach the same interval I of this row, every
// crossing interval between them that ends (starts) before reaching this row
// gets a crossing with I. Number of crossings inserted; -1 out of memory or
// for a position outside the list.
int rowListStitchNeighbours(FlankRowList* list, int position);
// Unlinks every row: the partner links that point back into its nodes are
// cleared, the row and list vectors freed, the list emptied. The records stay
// with the arena until it is freed.
void rowListDestroy(FlankRowList* list);

// For an interval with running range [lo, hi] and constant coordinate c: the
// first interval of crossList that crosses it. Rows with parameter g below
// lo - tolerance are passed, the scan stops at the first row above hi +
// tolerance; in a row the first interval whose coordinate range [h, l] across
// the row has h < c + tolerance, l > c - tolerance and either h <= c <= l or
// lo <= g <= hi. Null when there is none.
NodePair* rowListFindCrossing(double lo, double hi, double c, const FlankRowList* crossList, double tolerance);
// Inserts a crossing wherever the interval crosses an interval of crossList,
// in running order, then nodePairLinkEnd on its start and its end. 0 or 1
// (the end's link), -1 out of memory.
int nodePairSplitAtRows(NodePair* pair, FlankRowList* crossList, double tolerance);

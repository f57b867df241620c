// Boundary rings of the flank grid: traced through the joined rows, refined
// where a segment is too coarse for the tool, finished (entry, size check,
// untangling), written as exchange-file dumps and turned into one five-axis
// tool path each.
//
// Tracing keeps a turn state s in 0..3: bit 0 is set at the start when the
// start interval runs along u; s changes by 2 at every interval end and by 1
// at every crossing (modulo 4); s > 1 walks along prev, else along next. On a
// full grid the rings run counter-clockwise in (u, v), the region on their
// left.
//
// Rings are walked by index in the ring list (the list grows while rings are
// refined) and every walk along a ring is bounded: it ends back at its start,
// at a null link or when it runs round a loop that does not pass its start
// again, so a damaged ring can never hang the computation. Everything here
// runs on the cycle's thread; only the rows that the refinement inserts are
// lifted in parallel.
#pragma once

#include "flank/boundary_node.h"

class FlankModel;
struct BoundaryRingList;
struct FlankRowList;
struct PathList;

// A walk along a ring from `start` (next, or prev when `backward`): node()
// is the current node, step() moves on and returns false when the walk has
// ended (back at the start, a null link, or a loop without the start).
class RingWalk {
 public:
  RingWalk(BoundaryNode* start, bool backward = false)
      : start_(start), node_(start), mark_(start), backward_(backward) {}
  BoundaryNode* node() const { return node_; }
  bool step() {
    if (!node_) return false;
    node_ = backward_ ? node_->prev : node_->next;
    if (!node_ || node_ == start_ || node_ == mark_) return false;
    if (++steps_ == power_) {
      mark_ = node_;
      power_ *= 2;
      steps_ = 0;
    }
    return true;
  }

 private:
  BoundaryNode* start_;
  BoundaryNode* node_;
  BoundaryNode* mark_;
  bool backward_;
  long power_ = 1;
  long steps_ = 0;
};

// The ring node of an interval end (its partner when that is a ring node
// pointing back), else null.
BoundaryNode* ringNodeOfGrid(const BoundaryNode* gridNode);

// ---- tracing ----------------------------------------------------------------------

// Traces the ring through the interval end `from` until the walk reaches `to`
// (1) or comes back to `from` (0). When `from` has a ring node the ring is
// re-traced from it: the ring nodes met are linked anew and the ring node of
// the node where the walk stopped closes it. Otherwise a new ring is made,
// closed at `from`'s ring node. -1 out of memory, for a `from` that is not a
// grid node, or when the walk takes more steps than the grid could need (a
// broken grid).
int ringTrace(BoundaryNode* from, BoundaryNode* to);
// Splits the rows of constant u at the rows of constant v, then traces a ring
// from every interval start of the rows of constant v (in row order) that no
// ring passes yet. The last trace result (0 without intervals), -1 out of
// memory.
int flankModelBuildBoundary(FlankModel* model);
// The first node after (before) `node` whose 3D point lies at least 1e-6 from
// `node`'s; the plain neighbour when the whole ring lies within 1e-6.
BoundaryNode* ringNextDistinct(BoundaryNode* node);
BoundaryNode* ringPrevDistinct(BoundaryNode* node);

// ---- refinement -----------------------------------------------------------------

// Lays new rows through the ring segments that are too coarse for the clip
// model's tool radius at *PRECISION, re-tracing the ring around every row;
// a ring that a row splits gets a second entry. A segment counts as done once
// its rows stop shortening it by the precision, or after a bounded number of
// rows. The last trace result, -1 on a failure (also a corner connection out
// of memory), -2 when the host asked to stop.
int flankModelRefineBoundary(FlankModel* model);
// Whether the (u, v) segment a-b needs a row: the tool of `radius` touching
// the outer side of the ring at a (square to prev-a) and at b (square to
// b-next) leaves a circle through both contact centres whose centre lies
// more than `precision` from the segment. 1 refine, 0 fine.
int ringSegmentNeedsRefine(const BoundaryNode* prev, const BoundaryNode* a, const BoundaryNode* b,
                           const BoundaryNode* next, double radius, double precision);
// Joins the grid nodes A and B across the corner that the row of direction
// `direction` at `parameter` passes: one of six cases by the interval ends A
// and B are and the directions their intervals run, each searching the row
// for an interval end within the clip tolerance and inserting one crossing.
// 0 connected, -1 not (no row, no case, no end within the tolerance).
int flankModelConnectCorner(FlankModel* model, int direction, double parameter, BoundaryNode* a, BoundaryNode* b);
// As flankModelConnectCorner; *outOfMemory := true when the crossing could
// not be created for want of memory (then -1).
int flankModelConnectCornerChecked(FlankModel* model, int direction, double parameter, BoundaryNode* a,
                                   BoundaryNode* b, bool* outOfMemory);

// ---- final pass -------------------------------------------------------------------

// Moves every entry to its ring's node with the smallest u (ties: smaller v),
// drops entries naming a node an earlier entry names, writes the line
// " boundary size check for starting point U = u V = v" per entry to standard
// output, erases the rings that never reach beyond the clip step in both u
// and v, and untangles the others. The last untangle count (0 without rings),
// -1 on a failure.
int flankModelFinishBoundary(FlankModel* model);
// Walks the ring from `start` over its distinct nodes p, q, r, s and swaps q
// and r (each with the nodes within 1e-6 of it) where the (u, v) segments p-q
// and r-s meet or where p-r plus q-s is shorter in 3D than p-q plus r-s. Rings
// with fewer than four distinct nodes stay as they are; the walk stops after
// a bounded number of rounds. The number of swaps.
int ringUntangle(BoundaryNode* start);
// 1 when the (u, v) segments p-q and r-s meet (ends included); parallel
// segments meet only when they lie on one line within 1e-5 and overlap.
int uvSegmentsIntersect(const BoundaryNode* p, const BoundaryNode* r, const BoundaryNode* q,
                        const BoundaryNode* s);

// ---- dumps ------------------------------------------------------------------------

// Writes the rings as exchange-file contours to `fileName` (in the current
// directory when it has no directory): a contour per ring, a line per edge
// from the entry round the ring back to it, skipping nodes within 1e-7 of
// the edge's start. 3D mode writes the points, UV mode (u, v, 0). A file that
// cannot be opened is skipped; numbers in the C locale.
void ringListWriteKbx(const BoundaryRingList* rings, const char* fileName, int uvMode);
// A contour of one line per interval of every row, from its start to its end.
void rowListWriteKbx(const FlankRowList* rows, const char* fileName, int uvMode);

// ---- paths -----------------------------------------------------------------------

// One path with axes per ring, prepended to `list` (so the list ends with
// the first ring): from 20 out along the entry's axis (kind 2) to the entry,
// round the ring over points more than 1e-5 apart (parameters the running 3D
// length), back out to the start point (kind 2), reduced with *STEP_MAX and
// *STEP_MIN. 0, or -1 when out of memory.
int flankModelBoundaryToPaths(FlankModel* model, PathList* list);
// The ring paths handed to path sequencing (one run per ring, previous-path
// comparison on). The sequencing result, or -1 when the paths cannot be made.
int flankModelOutputPaths(FlankModel* model);

// ---- the boundary stages of the computation ----------------------------------------

// Builds the rings (dumps "boundary_orig.kbx", "boundaryUV_orig.kbx"),
// refines them and re-traces every ring from its entry ("boundary_refined",
// "boundaryUV_refined", "v_row_refined", "u_row_refined", "v_rowUV_refined",
// "u_rowUV_refined"), then finishes them ("boundary_final",
// "boundaryUV_final"); the dumps go to the current directory. 1, -1 on a
// failure, -2 when stopped.
int flankModelBoundaryStages(FlankModel* model);

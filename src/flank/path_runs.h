// Runs of a tool path for path sequencing: stretches of cutting points (kind
// neither 2 nor 10) and of collision points (kind 10), their distances and the
// choice of the run to output next.
//
// Runs are held as (first index, last index) pairs, both inclusive. A path is
// used by one thread at a time.
#pragma once

struct PairList;
struct ToolPath;

// The first cutting run at or after `from`: 1 with its first and last index,
// -1 when no point of kind other than 2 and 10 lies at or after `from`.
int pathNextRun(int from, const ToolPath* path, int* first, int* last);
// The same run; 1 when it has two points or more, 0 for a single point, -1
// when there is none.
int pathNextRunSpan(int from, const ToolPath* path, int* first, int* last);
// The first run of kind-10 points at or after `from`, with the results of
// pathNextRunSpan.
int pathNextCollisionRun(int from, const ToolPath* path, int* first, int* last);

// Clears `runs` and collects every cutting run of two points or more: the
// number of runs, -1 when a pair cannot be appended.
int pathSeqCuttingRuns(PairList* runs, const ToolPath* path);
// The same for the collision runs.
int pathSeqCollisionRuns(PairList* runs, const ToolPath* path);
// 1 when some point has kind 10, else 0.
int pathHasCollisionPoints(const ToolPath* path);
// Every cutting run (single points included, length 0) whose 3D polyline
// length is below `limit` has all its points set to kind 2.
void pathDropShortRuns(ToolPath* path, double limit);

// `dst` emptied, then points first .. last of `src` inserted by parameter with
// their flag words, axes and bytes. 0, or -1 for a bad range or a failed
// growth.
int pathSeqCopyRun(ToolPath* dst, const ToolPath* src, int first, int last);
// Index of the run to output after `work`: the run nearest to the last point
// of `work` (ties to the first); when that lies within `gap`, among the runs
// within `gap` the one nearest to the middle point of `work`. 0 when `runs`
// is empty or `work` has no point.
int pathSeqChooseRun(const PairList* runs, const ToolPath* path, const ToolPath* work, double gap);
// Smallest distance between run f..l of `path` and run of..ol of `other`:
// each run's ends and middle point to the other run's polyline. 0 when
// `other` is empty.
double pathSeqRunDistance(const ToolPath* path, int f, int l, const ToolPath* other, int of, int ol);
// Smallest pathSeqRunDistance between the runs `prevRuns` of `prevPath` and
// run f..l of `path`; 100000 without a previous path, for an empty one or
// without runs.
double pathSeqPrevRunDistance(const PairList* prevRuns, const ToolPath* prevPath, const ToolPath* path, int f, int l);
// `dst` := every pair of `runs` except the one at `index`. 1, or -1 when a
// pair cannot be appended.
int pathSeqOtherRuns(PairList* dst, const PairList* runs, int index);
// 1 when, walking from point first + 1 to last, a point rises more than 5
// above the z of point `first` before any falls more than 5 below it; else 0.
int pathSeqRisesFirst(const ToolPath* path, int first, int last);
// Widens a collision run by one point at each end: a neighbour that is not of
// kind 2 becomes kind 10 and joins the run.
void pathSeqWidenRun(int* last, int* first, ToolPath* path);

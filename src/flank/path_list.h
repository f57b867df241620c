// PathList: a singly linked list of tool paths that owns its paths. The flank
// computation collects its rows and its ring paths in such lists and hands
// them to path sequencing.
//
// A list is used by one thread at a time. The module-wide copy-polyline switch
// and the remembered last start axis are written on the cycle's thread only
// (the row sampling switches the polylines off before its parallel loop).
#pragma once

#include "geometry/vec.h"

struct ToolPath;

struct PathListNode {
  ToolPath* path;  // null once the path has been used up
  PathListNode* next;
};

struct PathList {
  PathListNode* head;
  PathListNode* tail;
};

// Empty list, or null when it cannot be allocated. Also resets the remembered
// last start axis to (0, 0, 0).
PathList* pathListCreate();
// Frees every path and node and the list. Null accepted.
void pathListFree(PathList* list);
// Frees every path and node; the list stays, empty. Null accepted.
void pathListClear(PathList* list);
// Reverses the node order in place. Null accepted.
void pathListReverse(PathList* list);
// Number of nodes (also those whose path is null).
int pathListCount(const PathList* list);

// Sends the path's cutting runs as polylines, then appends a copy without the
// kind-3 points. 1, or -1 for a null argument or when out of memory.
int pathListAppendCopy(PathList* list, const ToolPath* path);
// The same, putting the copy at the head.
int pathListPrependCopy(PathList* list, const ToolPath* path);
// Appends a copy without the kind-3 points and without every kind-2 point,
// other than the path's first and last point, whose two neighbours are both
// kind 2 (capacity: the points kept + 10); then, while the copy-polyline
// switch is on, sends the copy's cutting runs as polylines. 1, or -1.
int pathListAppendCompact(PathList* list, const ToolPath* path);

// Every stretch of points of kind other than 2 and 10 (single points
// included) goes out as a polyline "scallop" with the texts "step" and "tmp".
void pathSendRunPolylines(const ToolPath* path);

// The copy-polyline switch of pathListAppendCompact (1 at run start).
void pathListSetCopyPolylines(int on);
int pathListCopyPolylines();
// The remembered last start axis of path sequencing.
Vec3* pathListLastStartAxis();

// Run start: the copy-polyline switch on, the last start axis (0, 0, 0).
void pathListResetRun();

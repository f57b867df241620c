// One ToolPath per thread of a parallel loop, merged into a path by parameter
// after the loop. Each thread writes only its own list (selected by its thread
// number), so the table must hold a list for every thread of the team that
// writes to it.
#pragma once

#include <cstdint>

struct ToolPath;

struct ThreadPathLists {
  int32_t count;       // number of lists
  int32_t countAgain;  // the same count
  ToolPath** lists;    // one path with axes (initial capacity 1000) per thread
};

// n lists (at least 1); null when out of memory.
ThreadPathLists* threadPathListsCreate(int32_t n);
void threadPathListsFree(ThreadPathLists* lists);
// Every list emptied.
void threadPathListsReset(ThreadPathLists* lists);
// Merges the points of every list and of the path into the path, in the path's
// parameter order (ascending, or descending when its first parameter is above
// its last); on equal parameters the earlier list comes first and the path's own
// point last, and a point within 2e-5 of the last stored parameter is dropped.
// 1 when a point of a list was taken and the path's count changed, 0 when
// nothing changed (also when every list is empty), -1 out of memory (the path
// is then unchanged).
int threadPathListsMerge(ThreadPathLists* lists, ToolPath* path);

// Paged path lists: one path list per thread of a parallel loop, each with an
// in-memory limit. A list that reaches the limit is appended to its own spill
// file and emptied; after the loop every path is merged into one PathList in
// the order of the sequence numbers the paths were added with.
//
// Spill files are named "plist_<n>" (n counted from 1) inside the directory
// given at creation (the run's private directory). Each is created on its
// list's first spill (exclusively, mode 0600), kept open for appending and
// read back from its start by the merge; the merge and plistSetFree remove
// them. A spill file is a sequence of path blocks: the point count and the
// path id (int32 each), then one 72-byte record per point (x, y, z, axis x,
// y, z as doubles, the point byte and 7 bytes of padding, the parameter, the
// 16-bit flag word and 6 bytes of padding), native little-endian.
//
// Concurrency: inside the loop each thread calls plistSetAdd with its own
// list number only; the spilled flag is the one shared field and is atomic.
// Creation, merge and freeing run on one thread outside the loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

struct PathList;
struct PathListNode;
struct ToolPath;

constexpr int32_t kPlistRecordSize = 72;
constexpr int32_t kPlistHeaderSize = 8;

// Sequence numbers of the paths of one list, in order of addition.
struct PlistSeq {
  int32_t capacity;
  int32_t count;
  int32_t* values;
};

struct PlistSet {
  int32_t count;                 // number of lists, one per thread
  int32_t limit;                 // paths per list before spilling; 0: never spill
  std::atomic<int32_t> spilled;  // 1 once any list has been written to its file
  char** fileNames;              // one per list
  PlistSeq** seqs;               // one per list
  FILE** files;                  // spill file of each list; null until its first spill
  PathListNode** cursors;        // merge: the next path of an in-memory list
  PathList** lists;              // one per list
  int32_t* counts;               // paths of each list held in memory
};

// A set of `count` lists (at least 1) spilling into files in `directory`
// (null: a spill fails), or null when it cannot be allocated. Files of the
// same names left in the directory are removed.
PlistSet* plistSetCreate(int32_t count, const char* directory, int32_t limit);
// Stores a compact copy (pathListAppendCompact) of `path` in list `list` with
// its sequence number, spilling the list first when it holds `limit` paths.
// 1, or -1 (list number outside the set, spill failure, out of memory).
int plistSetAdd(PlistSet* set, int32_t list, const ToolPath* path, int32_t sequence);
// Appends every stored path to `out` (pathListAppendCopy) in ascending
// sequence number, ties to the lower list; when any list spilled, all paths
// are read from the spill files. The spill files are removed. 1, or -1 on a
// write, read or allocation failure (the paths merged so far stay in `out`).
int plistSetMerge(PlistSet* set, PathList* out);
// Closes and removes the spill files and frees the set with its lists and
// paths. Null accepted.
void plistSetFree(PlistSet* set);

// Appends every path of list `list` to its spill file (created on the first
// call) and empties the list in place. 1, or -1 when the file cannot be made
// or a write fails (the list is emptied all the same).
int plistFlushList(PlistSet* set, int32_t list);
// One path block: 1, or -1 on a write error.
int plistWritePath(const ToolPath* path, FILE* file);
// Reads the next path block into `path` (emptied first; id taken over). At
// most `*remaining` bytes may be read (the rest of the file); it is lowered by
// the block's size. 1, or -1 at the end of the file, on a short read, on a
// point count that is negative or exceeds what remains, or when a point
// cannot be appended.
int plistReadPath(ToolPath* path, FILE* file, int64_t* remaining);

// Empty sequence array with room for `capacity` values (at least 1), or null.
PlistSeq* plistSeqCreate(int32_t capacity);
void plistSeqFree(PlistSeq* seq);
// Appends a value, doubling the room when full. 1, or -1 when growing fails.
int plistSeqPush(PlistSeq* seq, int32_t value);
// The list with the smallest next sequence number among those whose merge
// position (positions[i]) lies below their sequence count, ties to the lowest
// index; -1 when all are exhausted.
int plistNextList(const int32_t* positions, const PlistSet* set);

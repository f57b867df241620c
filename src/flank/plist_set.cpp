/*
 * Buffers tool paths in separate lists, moves full lists to disk and merges them back into one
 * ordered list. The sequence numbers stay in memory even when their paths are written out, so the
 * n-th number of a list belongs to the n-th path added to it, whether that path sits in a node or
 * in the file. The merge compares only the next number of each list, so the output is ascending
 * only if each list was filled in ascending order. A set is created, filled, merged once and then
 * freed.
 */
#include "flank/plist_set.h"

#include "flank/path_list.h"
#include "framework/mem.h"
#include "framework/temp_file.h"
#include "framework/textio.h"
#include "geometry/toolpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "spill files are little-endian");

namespace {

constexpr int32_t kSeqInitialCapacity = 5000;

// Packs one point at fixed offsets: six doubles at 0, the byte at 48, the parameter at 56, the
// flags at 64. Clearing the record first gives the padding defined contents. A path without axes
// is stored with axis (0, 0, 1) and one without point bytes with 0, so the reader needs no marker
// for either. plistReadPath uses the same offsets and must change together with this.
void encodeRecord(const ToolPath* path, int i, unsigned char record[kPlistRecordSize]) {
  std::memset(record, 0, kPlistRecordSize);
  const Vec3 axis = path->axes ? path->axes[i] : Vec3{0.0, 0.0, 1.0};
  const double values[6] = {path->points[i].x, path->points[i].y, path->points[i].z, axis.x, axis.y, axis.z};
  std::memcpy(record, values, sizeof values);
  const int8_t byte = path->bytes ? static_cast<int8_t>(path->bytes[i]) : 0;
  std::memcpy(record + 48, &byte, 1);
  std::memcpy(record + 56, &path->params[i], 8);
  std::memcpy(record + 64, &path->flags[i], 2);
}

// Creates a spill file, exclusively and readable by the owner only; writes
// always append, reads start where the merge puts them.
FILE* createSpillFile(const char* name) {
  if (!name) return nullptr;
  // O_EXCL makes the open fail if the name exists, which is why plistSetCreate unlinks leftovers
  // beforehand. O_APPEND puts each write at the end of the file wherever the read position stands.
  const int fd = open(name, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "a+b");
  if (!file) {
    // Without a stream nothing else owns the descriptor. Removing the file as well lets a later
    // attempt pass the exclusive open.
    close(fd);
    unlink(name);
  }
  return file;
}

// Closes and removes the spill file of list i, if it has one.
void removeSpillFile(PlistSet* set, int i) {
  // Also makes a second call harmless: the merge removes the files and plistSetFree comes through
  // here again.
  if (!set->files[i]) return;
  std::fclose(set->files[i]);
  set->files[i] = nullptr;
  if (set->fileNames[i]) unlink(set->fileNames[i]);
}

// Size of the open spill file, positioned at its start: the size, or -1.
int64_t rewindSpillFile(FILE* file) {
  // Buffered bytes must reach the file before fstat, or the size, which becomes the read budget of
  // the merge, would come out too small.
  if (!file || std::fflush(file) != 0) return -1;
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

// ---- sequence arrays ---------------------------------------------------------------

PlistSeq* plistSeqCreate(int32_t capacity) {
  if (capacity < 1) capacity = 1;
  PlistSeq* seq = static_cast<PlistSeq*>(memAllocZero(sizeof(PlistSeq)));
  if (!seq) return nullptr;
  seq->values = static_cast<int32_t*>(memAllocZero(static_cast<size_t>(capacity) * sizeof(int32_t)));
  if (!seq->values) {
    memFree(seq);
    return nullptr;
  }
  seq->capacity = capacity;
  return seq;
}

void plistSeqFree(PlistSeq* seq) {
  if (!seq) return;
  memFree(seq->values);
  memFree(seq);
}

int plistSeqPush(PlistSeq* seq, int32_t value) {
  if (!seq) return -1;
  if (seq->count >= seq->capacity) {
    // Keeps the doubling within int32. Starting from 5000, the last step allowed is 655,360,000 to
    // 1,310,720,000; a full array of that size refuses further values.
    if (seq->capacity > INT32_MAX / 2) return -1;
    const int32_t grown = seq->capacity * 2;
    int32_t* values = static_cast<int32_t*>(memRealloc(seq->values, static_cast<size_t>(grown) * sizeof(int32_t)));
    if (!values) return -1;
    seq->values = values;
    seq->capacity = grown;
  }
  seq->values[seq->count++] = value;
  return 1;
}

int plistNextList(const int32_t* positions, const PlistSet* set) {
  int best = -1;
  for (int i = 0; i < set->count; ++i) {
    const PlistSeq* seq = set->seqs[i];
    if (positions[i] >= seq->count) continue;
    // The strict comparison leaves ties with the lower index: next numbers 4, 2, 2 select list 1.
    if (best < 0 || seq->values[positions[i]] < set->seqs[best]->values[positions[best]]) best = i;
  }
  return best;
}

// ---- path blocks -------------------------------------------------------------------

int plistWritePath(const ToolPath* path, FILE* file) {
  if (!path || !file) return -1;
  const int32_t header[2] = {path->count, path->id};
  if (std::fwrite(header, sizeof header, 1, file) != 1) return -1;
  unsigned char record[kPlistRecordSize];
  for (int i = 0; i < path->count; ++i) {
    encodeRecord(path, i, record);
    if (std::fwrite(record, kPlistRecordSize, 1, file) != 1) return -1;
  }
  return 1;
}

int plistReadPath(ToolPath* path, FILE* file, int64_t* remaining) {
  if (!path || !file || !remaining) return -1;
  path->count = 0;
  int32_t header[2];
  if (*remaining < kPlistHeaderSize || std::fread(header, sizeof header, 1, file) != 1) return -1;
  *remaining -= kPlistHeaderSize;
  const int32_t count = header[0];
  // The count is checked before any record is read, so a damaged header cannot start a long loop.
  // The product is formed in 64 bits because 40,000,000 points already need 2,880,000,000 bytes.
  // With 144 bytes left, a count of 2 passes and 3 is refused.
  if (count < 0 || static_cast<int64_t>(count) * kPlistRecordSize > *remaining) return -1;
  path->id = header[1];
  unsigned char record[kPlistRecordSize];
  for (int32_t i = 0; i < count; ++i) {
    if (std::fread(record, kPlistRecordSize, 1, file) != 1) return -1;
    *remaining -= kPlistRecordSize;
    double values[6];
    std::memcpy(values, record, sizeof values);
    int8_t byte;
    std::memcpy(&byte, record + 48, 1);
    double param;
    std::memcpy(&param, record + 56, 8);
    uint16_t flag;
    std::memcpy(&flag, record + 64, 2);
    if (pathAppend(path, param, Vec3{values[0], values[1], values[2]}, flag, Vec3{values[3], values[4], values[5]},
                   static_cast<uint8_t>(byte)) < 0)
      return -1;
  }
  return 1;
}

// ---- the set -----------------------------------------------------------------------

PlistSet* plistSetCreate(int32_t count, const char* directory, int32_t limit) {
  if (count < 1) count = 1;
  void* block = memAllocZero(sizeof(PlistSet));
  if (!block) return nullptr;
  // Constructed in place because the atomic member needs a real object; plistSetFree therefore
  // calls the destructor by hand before releasing the block.
  PlistSet* set = new (block) PlistSet();
  set->count = count;
  set->limit = limit < 0 ? 0 : limit;
  const size_t n = static_cast<size_t>(count);
  set->fileNames = static_cast<char**>(memAllocZero(n * sizeof(char*)));
  set->seqs = static_cast<PlistSeq**>(memAllocZero(n * sizeof(PlistSeq*)));
  set->files = static_cast<FILE**>(memAllocZero(n * sizeof(FILE*)));
  set->cursors = static_cast<PathListNode**>(memAllocZero(n * sizeof(PathListNode*)));
  set->lists = static_cast<PathList**>(memAllocZero(n * sizeof(PathList*)));
  set->counts = static_cast<int32_t*>(memAllocZero(n * sizeof(int32_t)));
  bool ok = set->fileNames && set->seqs && set->files && set->cursors && set->lists && set->counts;
  // Any failure ends the loop and goes through plistSetFree, which checks each array before using
  // it and so copes with a half-built set.
  for (int32_t i = 0; ok && i < count; ++i) {
    if (directory) {
      const std::string name = tempFileJoin(directory, textFormatString("plist_%d", i + 1).c_str());
      set->fileNames[i] = memStrDup(name.c_str());
      if (!set->fileNames[i]) ok = false;
      else unlink(set->fileNames[i]);
    }
    set->seqs[i] = plistSeqCreate(kSeqInitialCapacity);
    set->lists[i] = pathListCreate();
    if (!set->seqs[i] || !set->lists[i]) ok = false;
  }
  if (!ok) {
    plistSetFree(set);
    return nullptr;
  }
  return set;
}

void plistSetFree(PlistSet* set) {
  if (!set) return;
  for (int32_t i = 0; i < set->count; ++i) {
    // Must come before the name is freed, since removing the file needs it.
    if (set->files && set->fileNames) removeSpillFile(set, i);
    if (set->fileNames) memFree(set->fileNames[i]);
    if (set->seqs) plistSeqFree(set->seqs[i]);
    if (set->lists) pathListFree(set->lists[i]);
  }
  memFree(set->fileNames);
  memFree(set->seqs);
  memFree(set->files);
  memFree(set->cursors);
  memFree(set->lists);
  memFree(set->counts);
  set->~PlistSet();
  memFree(set);
}

// Leaves the sequence numbers alone, as they still describe the paths now in the file. Repeated
// calls append to the same open file, which keeps the order of addition.
int plistFlushList(PlistSet* set, int32_t list) {
  if (!set || list < 0 || list >= set->count) return -1;
  int result = 1;
  if (!set->files[list]) set->files[list] = createSpillFile(set->fileNames[list]);
  FILE* file = set->files[list];
  if (!file) result = -1;
  for (PathListNode* node = set->lists[list]->head; result > 0 && node; node = node->next)
    if (!node->path || plistWritePath(node->path, file) < 0) result = -1;
  if (result > 0 && std::fflush(file) != 0) result = -1;
  pathListClear(set->lists[list]);
  set->counts[list] = 0;
  return result;
}

int plistSetAdd(PlistSet* set, int32_t list, const ToolPath* path, int32_t sequence) {
  if (!set || !path || list < 0 || list >= set->count) return -1;
  // Tested before adding, so a list never exceeds its limit: with limit 2, the third path first
  // sends two to the file and is then stored as the only one in memory.
  if (set->limit != 0 && set->counts[list] >= set->limit) {
    // Set before the write, so the merge reads from files even if this flush fails. Relaxed order
    // is enough for a plain flag that is read after the loop.
    set->spilled.store(1, std::memory_order_relaxed);
    if (plistFlushList(set, list) < 0) return -1;
  }
  if (plistSeqPush(set->seqs[list], sequence) < 0) return -1;
  if (pathListAppendCompact(set->lists[list], path) < 0) {
    --set->seqs[list]->count;  // the list and its sequence numbers stay in step
    return -1;
  }
  ++set->counts[list];
  return 1;
}

int plistSetMerge(PlistSet* set, PathList* out) {
  if (!set || !out) return -1;
  const bool spilled = set->spilled.load(std::memory_order_relaxed) != 0;
  const size_t n = static_cast<size_t>(set->count);
  int32_t* positions = static_cast<int32_t*>(memAllocZero(n * sizeof(int32_t)));
  int64_t* remaining = static_cast<int64_t*>(memAllocZero(n * sizeof(int64_t)));
  ToolPath* scratch = pathCreate(1000, 1);
  int result = positions && remaining && scratch ? 1 : -1;

  // Prepares one source per list. Once any list has spilled, the remainder of each is flushed too,
  // so a file holds its list's paths completely and in order: with limit 2 and five paths, four
  // are already there and the fifth follows now.
  for (int32_t i = 0; result > 0 && i < set->count; ++i) {
    if (!spilled) {
      set->cursors[i] = set->lists[i]->head;
      continue;
    }
    if (set->counts[i] > 0 && plistFlushList(set, i) < 0) result = -1;
    // A list that received no path has no file, and rewinding a null file would count as a
    // failure.
    if (result > 0 && set->seqs[i]->count > 0 && (remaining[i] = rewindSpillFile(set->files[i])) < 0) result = -1;
  }

  // Each pass moves one path, the one with the smallest next number, through the reused scratch
  // path into the output, then advances that list's position.
  while (result > 0) {
    const int k = plistNextList(positions, set);
    if (k < 0) break;
    if (spilled) {
      if (plistReadPath(scratch, set->files[k], &remaining[k]) < 0) result = -1;
    } else {
      PathListNode* node = set->cursors[k];
      if (!node || !node->path || pathCopy(scratch, node->path) < 0) result = -1;
      else set->cursors[k] = node->next;
    }
    if (result > 0 && pathListAppendCopy(out, scratch) < 0) result = -1;
    ++positions[k];
  }
  // Every byte of a spill file belongs to a path that was merged.
  for (int32_t i = 0; result > 0 && spilled && i < set->count; ++i)
    if (remaining[i] != 0) result = -1;

  // Runs on failure as well, so no spill file outlives the merge. Paths still in memory stay with
  // the set until it is freed.
  for (int32_t i = 0; i < set->count; ++i) {
    removeSpillFile(set, i);
    set->cursors[i] = nullptr;
  }
  memFree(positions);
  memFree(remaining);
  pathFree(scratch);
  return result;
}

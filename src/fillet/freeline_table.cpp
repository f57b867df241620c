#include "fillet/freeline_table.h"

#include "framework/mem.h"
#include "framework/textio.h"
#include "platform/file.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

bool usable(const FreeLineTable* t) {
  return t && t->Para && t->Plower && t->Pupper && t->Pout && t->InsertedFlags && t->Count >= 0 &&
         t->Count <= t->MaxCount;
}

// Reallocates every array to `room` entries; MaxCount changes only when all
// five succeeded (an array that did grow stays grown, which does no harm).
int growTo(FreeLineTable* t, int room) {
  const size_t n = static_cast<size_t>(room);
  double** doubles[] = {&t->Para, &t->Plower, &t->Pupper, &t->Pout};
  for (double** a : doubles) {
    auto* grown = static_cast<double*>(memRealloc(*a, n * sizeof(double)));
    if (!grown) return -1;
    *a = grown;
  }
  auto* flags = static_cast<int*>(memRealloc(t->InsertedFlags, n * sizeof(int)));
  if (!flags) return -1;
  t->InsertedFlags = flags;
  t->MaxCount = room;
  return 1;
}

// Share of x between a and b, held to [0, 1] (0 for a = b).
double weightBetween(double a, double b, double x) {
  const double w = (x - a) / (b - a);
  if (!(w >= 0.0)) return 0.0;
  return w > 1.0 ? 1.0 : w;
}

double lerp(double a, double b, double w) { return a + w * (b - a); }

// Value of the polyline segment (p, q) at x (q's value for a segment
// without extent).
double onSegment(const Vec3& p, const Vec3& q, double x) {
  if (q.x == p.x) return q.y;
  return p.y + (x - p.x) * (q.y - p.y) / (q.x - p.x);
}

// The merged samples, built apart from the table.
struct MergeList {
  double* para = nullptr;
  double* lower = nullptr;
  double* upper = nullptr;
  double* out = nullptr;
  int* flags = nullptr;
  int count = 0;

  bool allocate(size_t room) {
    para = static_cast<double*>(memAllocZero(4 * room * sizeof(double)));
    flags = static_cast<int*>(memAllocZero(room * sizeof(int)));
    if (!para || !flags) return false;
    lower = para + room;
    upper = lower + room;
    out = upper + room;
    return true;
  }
  void release() {
    memFree(para);
    memFree(flags);
  }
  void append(double x, double lo, double up, double y, int flag) {
    para[count] = x;
    lower[count] = lo;
    upper[count] = up;
    out[count] = y;
    flags[count] = flag;
    ++count;
  }
  void set(int k, double x, double lo, double up, double y, int flag) {
    para[k] = x;
    lower[k] = lo;
    upper[k] = up;
    out[k] = y;
    flags[k] = flag;
  }
};

}  // namespace

int freeLineTableInsert(FreeLineTable* table, double x, double value) {
  if (!usable(table) || table->Count < 1) return -1;
  if (!std::isfinite(x) || !std::isfinite(value)) return 0;
  if (table->Count >= table->MaxCount) {
    int64_t room = static_cast<int64_t>(table->MaxCount * 1.5);
    if (room < static_cast<int64_t>(table->MaxCount) + 1) room = static_cast<int64_t>(table->MaxCount) + 1;
    if (room > INT_MAX) room = INT_MAX;
    if (room <= table->MaxCount || growTo(table, static_cast<int>(room)) != 1) return -1;
  }
  const int n = table->Count;
  int g = n - 1;
  while (g >= 0 && !(table->Para[g] < x)) --g;
  const int l = g + 1;
  const size_t moved = static_cast<size_t>(n - l);
  std::memmove(table->Para + l + 1, table->Para + l, moved * sizeof(double));
  std::memmove(table->Plower + l + 1, table->Plower + l, moved * sizeof(double));
  std::memmove(table->Pupper + l + 1, table->Pupper + l, moved * sizeof(double));
  std::memmove(table->Pout + l + 1, table->Pout + l, moved * sizeof(double));
  std::memmove(table->InsertedFlags + l + 1, table->InsertedFlags + l, moved * sizeof(int));
  table->Para[l] = x;
  table->Pout[l] = value;
  table->InsertedFlags[l] = 1;
  if (l == 0) {
    table->Plower[0] = table->Plower[1];
    table->Pupper[0] = table->Pupper[1];
  } else if (l == n) {
    table->Plower[l] = table->Plower[l - 1];
    table->Pupper[l] = table->Pupper[l - 1];
  } else {
    const double w = weightBetween(table->Para[l - 1], table->Para[l + 1], x);
    table->Plower[l] = lerp(table->Plower[l - 1], table->Plower[l + 1], w);
    table->Pupper[l] = lerp(table->Pupper[l - 1], table->Pupper[l + 1], w);
  }
  ++table->Inserted;
  ++table->Count;
  return 1;
}

int freeLineTableReserve(FreeLineTable* table, int room) {
  if (!usable(table)) return -1;
  if (room < table->MaxCount) return 1;
  return growTo(table, room);
}

int freeLineTableMerge(FreeLineTable* table, int startIndex, const Vec3* points, int count) {
  if (count < 1) return 1;
  if (!usable(table) || table->Count < 1 || !points) return -1;
  for (int a = 0; a < count; ++a)
    if (!std::isfinite(points[a].x) || !std::isfinite(points[a].y)) return 0;
  if (!std::isfinite(table->Eps)) return 0;
  const int n = table->Count;
  const double* para = table->Para;
  for (int a = 1; a < count; ++a)
    if (points[a].x < points[a - 1].x) return -1;
  if (!(std::fabs(points[0].x - para[0]) <= 0.001) ||
      !(std::fabs(points[count - 1].x - para[n - 1]) <= 0.001))
    return -1;
  if (startIndex < 0 || startIndex >= n) return -1;
  // A negative tolerance would let a point fall before the sample it follows.
  const double eps = table->Eps > 0.0 ? table->Eps : 0.0;

  MergeList list;
  if (!list.allocate(static_cast<size_t>(n) + static_cast<size_t>(count))) {
    list.release();
    return -1;
  }
  const double* lo = table->Plower;
  const double* up = table->Pupper;
  const int* flag = table->InsertedFlags;
  list.append(para[0], lo[0], up[0], points[0].y, flag[0]);
  int a = 1;
  if (startIndex != 0)
    while (a < count && points[a].x < para[startIndex]) ++a;
  int i = 1;
  bool lastIsPoint = false;
  while (a < count && i < n) {
    // Samples up to point a take the value of the segment that ends there.
    while (i < n && para[i] <= points[a].x) {
      list.append(para[i], lo[i], up[i], onSegment(points[a - 1], points[a], para[i]), flag[i]);
      lastIsPoint = false;
      ++i;
    }
    if (i >= n) break;
    // Points up to sample i, unless they follow the last entry too closely.
    bool appended = false;
    while (a < count && para[i] >= points[a].x) {
      const double last = list.para[list.count - 1];
      // The last point is kept however close it follows, but never before
      // the last entry (it may lie up to 0.001 before sample 0).
      if (points[a].x - last > eps || (a == count - 1 && points[a].x >= last)) {
        const double w = weightBetween(para[i - 1], para[i], points[a].x);
        list.append(points[a].x, lerp(lo[i - 1], lo[i], w), lerp(up[i - 1], up[i], w), points[a].y, 1);
        appended = lastIsPoint = true;
      }
      ++a;
    }
    // A sample just beyond the last point takes that point's place.
    if (appended && a < count && para[i] - list.para[list.count - 1] < eps) {
      list.set(list.count - 1, para[i], lo[i], up[i], onSegment(points[a - 1], points[a], para[i]), flag[i]);
      lastIsPoint = false;
      ++i;
    }
  }
  // Samples left when the points end (they lie within 0.001 of the last one)
  // are kept with the polyline's end value; the first takes the last point's
  // place when it follows it within Eps, as between the points.
  if (i < n) {
    const double yEnd = points[count - 1].y;
    if (lastIsPoint && para[i] - list.para[list.count - 1] < eps) {
      list.set(list.count - 1, para[i], lo[i], up[i], yEnd, flag[i]);
      ++i;
    }
    for (; i < n; ++i) list.append(para[i], lo[i], up[i], yEnd, flag[i]);
  }

  if (list.count > table->MaxCount && freeLineTableReserve(table, list.count) != 1) {
    list.release();
    return -1;
  }
  const size_t m = static_cast<size_t>(list.count);
  std::memcpy(table->Para, list.para, m * sizeof(double));
  std::memcpy(table->Plower, list.lower, m * sizeof(double));
  std::memcpy(table->Pupper, list.upper, m * sizeof(double));
  std::memcpy(table->Pout, list.out, m * sizeof(double));
  std::memcpy(table->InsertedFlags, list.flags, m * sizeof(int));
  table->Count = list.count;
  int inserted = 0;
  for (int k = 0; k < list.count; ++k)
    if (list.flags[k]) ++inserted;
  table->Inserted = inserted;
  list.release();
  return 1;
}

int freeLineTableWrite(const FreeLineTable* table, const char* path, const char* mode, int xOnly,
                       int skipInserted, int withHeader) {
  if (!table || !path || !mode) return 0;
  if (!usable(table)) return -1;
  FILE* f = platformFileOpen(path, mode);
  if (!f) return -1;
  bool ok = true;
  if (withHeader) {
    ok = textPrintFile(f, "EPS  =%lf\n", table->Eps) >= 0 &&
         textPrintFile(f, "COUNT=%ld\n", static_cast<long>(table->Count)) >= 0 &&
         textPrintFile(f, "MAXCOUNT=%ld\n", static_cast<long>(table->MaxCount)) >= 0 &&
         textPrintFile(f, "INSERTED=%ld\n", static_cast<long>(table->Inserted)) >= 0;
  }
  for (int i = 0; ok && i < table->Count; ++i) {
    const bool inserted = table->InsertedFlags[i] != 0;
    if (inserted && skipInserted) continue;
    const char* mark = inserted ? " /*inserted*/ " : "";
    if (xOnly)
      ok = textPrintFile(f, "X%lf%s\n", table->Para[i], mark) >= 0;
    else
      ok = textPrintFile(f, "X%lf Y%lf ,Z 0.0%s\n", table->Para[i], table->Pout[i], mark) >= 0;
  }
  if (std::ferror(f)) ok = false;
  if (std::fclose(f) != 0) ok = false;
  return ok ? 1 : -1;
}

// Operations of the free-line table (freeline.h) that the spline method
// uses: sorted insertion, growing, merging a polyline into the samples and
// writing the table as text.
//
// Every operation keeps Para ascending (equal parameters allowed), the five
// arrays in step, InsertedFlags 1 for every sample the spline method added
// and Inserted equal to the number of such samples. A failed operation
// leaves Count, Inserted and every sample as they were (an array may have
// been moved to a larger block); the room grows only once every array has
// grown.
#pragma once

#include "fillet/freeline.h"
#include "geometry/vec.h"

// Inserts the sample (x, value) flagged as inserted, after every sample
// whose parameter lies below x and before the others (so before an equal
// parameter). Its bounds are those of its one neighbour at either end of the
// table, else interpolated in Para between its two neighbours (the weight
// held to [0, 1]). A full table first grows to 1.5 x MaxCount (at least one
// more). 1; 0 (nothing changed) for a non-finite x or value; -1 for a null
// or empty table, a broken one (Count beyond MaxCount) or when growing fails.
int freeLineTableInsert(FreeLineTable* table, double x, double value);

// Room for at least `room` samples: 1 (nothing to do when room < MaxCount),
// -1 for a null table or when an array cannot be reallocated.
int freeLineTableReserve(FreeLineTable* table, int room);

// Merges the polyline points[0 .. count-1] (ascending in x, from within
// 0.001 of Para[0] to within 0.001 of Para[Count-1]) into the samples from
// startIndex on: the samples take the polyline's values, points more than Eps
// beyond the last merged parameter (and the last point, unless it lies
// before that parameter) become samples
// flagged as inserted with interpolated bounds, and a sample less than Eps
// beyond a merged point replaces it. Samples left when the points end are
// kept with the polyline's end value (the first replacing the last point
// under the same rule), so the table keeps its end parameter; samples
// before startIndex take the values of the segment that reaches it.
// 1 (also for count < 1, nothing changed); 0 (nothing changed)
// for a non-finite point or Eps; -1 (nothing changed) for a null or empty
// table, null points, points that are not ascending or miss the table's ends,
// a startIndex outside the samples, or a failed allocation.
int freeLineTableMerge(FreeLineTable* table, int startIndex, const Vec3* points, int count);

// Writes the table as text to path with the access mode ("wt", "w", "wb",
// or "a", "at", "ab"), numbers in the C locale. withHeader: "EPS  =", "COUNT=",
// "MAXCOUNT=", "INSERTED=" lines first. Then one line per sample ("X.. Y.. ,Z
// 0.0", only "X.." with xOnly), inserted samples marked "/*inserted*/ " or
// left out with skipInserted. 1; 0 for a null table, path or mode; -1 for a
// broken table (Count beyond MaxCount), when the file cannot be opened for
// writing as a regular file or when writing it fails.
int freeLineTableWrite(const FreeLineTable* table, const char* path, const char* mode, int xOnly,
                       int skipInserted, int withHeader);

/*
 * Checks the arguments, chooses between the two fillet methods and turns the spline method's
 * outcome into the entry's result codes. The order of the checks decides which code a call gets
 * when several things are wrong, and the table is written only after all of them. The dump writes
 * a call and its corridor to two text files and leaves the table alone.
 */
#include "fillet/freeline_entry.h"

#include "fillet/freeline_spline.h"
#include "framework/textio.h"
#include "platform/file.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

bool usable(const FreeLineTable* t) {
  return t && t->Para && t->Plower && t->Pupper && t->Pout && t->InsertedFlags && t->Count >= 0 &&
         t->Count <= t->MaxCount;
}

bool allFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

bool finiteVector(const Vec2* v) { return !v || (std::isfinite(v->x) && std::isfinite(v->y)); }

// Both bounds count as inside; a NaN would count as outside.
bool within(double lo, double v, double up) { return lo <= v && v <= up; }

const char kDashes[] =
    "-------------------------------------------------------------------------------------";

// Closes the file and tells whether everything reached it.
bool finish(FILE* f, bool ok) {
  // The file is closed even after a failed write, and a failing close counts too, since buffered
  // text may only be written then.
  if (std::ferror(f)) ok = false;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

bool writeBoundBlock(FILE* f, const FreeLineTable* t, const double* bound) {
  bool ok = textPrintFile(f, "**BND layer[ KORB_KBXBND ] color[ 3 ]\n") >= 0;
  for (int i = 0; ok && i < t->Count; ++i)
    ok = textPrintFile(f, "X%.6lf Y%.6lf Z%.6lf\n", t->Para[i], bound[i], 0.0) >= 0;
  return ok && textPrintFile(f, "**END\n") >= 0;
}

}  // namespace

int16_t FreeLineFillet2(FreeLineTable* table, int16_t Mode, double Ys, Vec2* Svec, double Ye,
                        Vec2* Evec, double Eps, double Mindist) {
  // Caught here, these cases give 0, where freeLineFillet would give -1.
  if (!table || table->Count < 2) return 0;
  return freeLineFillet(table, Mode, Ys, Svec, Ye, Evec, Eps, Mindist);
}

int16_t freeLineFillet(FreeLineTable* table, int16_t Mode, double Ys, Vec2* Svec, double Ye,
                       Vec2* Evec, double Eps, double Mindist) {
  if (!usable(table) || table->Count < 2) return -1;
  const int n = table->Count;
  // Mode 0 leaves before the finite and gap checks, so the first method's own codes come back
  // unchanged; Ys and Ye are not used.
  if (Mode == 0) return freeLineFirstMethod(table->Para, table->Plower, table->Pupper, table->Pout, n);
  if (!allFinite(table->Para, n) || !allFinite(table->Plower, n) || !allFinite(table->Pupper, n))
    return 0;
  double gap = 0.0;
  freeLineMinGap(table->Plower, table->Pupper, n, &gap);
  // Tested before the mode, so an unknown mode with an inverted corridor gives -3, not 0.
  if (gap < 0.0) return -3;
  if (Mode != 1) return 0;
  if (!std::isfinite(Ys) || !std::isfinite(Ye) || !std::isfinite(Eps) || !std::isfinite(Mindist) ||
      !finiteVector(Svec) || !finiteVector(Evec))
    return 0;
  table->Pout[0] = Ys;
  table->Pout[n - 1] = Ye;
  // Both samples are ends here, so there is nothing to fair between them.
  if (n == 2)
    return within(table->Plower[0], Ys, table->Pupper[0]) && within(table->Plower[1], Ye, table->Pupper[1])
               ? 510
               : 0;
  // The spline method may change Count, so n must not be used after this call.
  return freeLineSplineMethod(table, Ys, Svec, Ye, Evec, 0, n - 1, Eps, Mindist) >= 1 ? 510 : 0;
}

int freeLineDumpCall(const FreeLineTable* table, const char* name, double Ys, double Ye,
                     const Vec2* Svec, double Eps, double Mindist) {
  if (!usable(table) || !name) return 0;
  const std::string base(name);
  const Vec2 s = Svec ? *Svec : Vec2{0.0, 0.0};
  int result = 1;

  FILE* f = platformFileOpen((base + ".txt").c_str(), "wt");
  if (!f) {
    // A failure here is remembered, but the corridor file is still attempted.
    result = -1;
  } else {
    const bool ok =
        textPrintFile(f, "%s\n", kDashes) >= 0 &&
        textPrintFile(f, "CALL:: FreeLineFillet2( Para, Plower, Pupper, Pout, Count, Mode, Ys, Svec, Ye, Evec )\n") >= 0 &&
        textPrintFile(f, "%s\n", kDashes) >= 0 &&
        textPrintFile(f, "Mode = 1\tYs = %.6lf\t Ye = %.6lf\n", Ys, Ye) >= 0 &&
        textPrintFile(f, "Svec = (%.6lf,%.6lf)\t Evec = (0.0,1.000)\n", s.x, s.y) >= 0 &&
        textPrintFile(f, "Eps  = %.3lf\n", Eps) >= 0 && textPrintFile(f, "Mindist = %.3lf\n", Mindist) >= 0 &&
        textPrintFile(f, "%s\n", kDashes) >= 0;
    if (!finish(f, ok)) result = -1;
  }

  f = platformFileOpen((base + ".bnd").c_str(), "wt");
  if (!f) return -1;
  const bool ok = writeBoundBlock(f, table, table->Plower) && writeBoundBlock(f, table, table->Pupper);
  if (!finish(f, ok)) result = -1;
  return result;
}

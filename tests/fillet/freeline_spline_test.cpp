// The spline method through FreeLineFillet2 mode 1 and its driver.
#include "fillet/freeline_spline.h"

#include "fillet/freeline_entry.h"
#include "fillet_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

using namespace fillettest;
using SplineMethod = FilletTest;

void run(const char* what, Vec x, Vec lo, Vec up, double ys, Vec2 s, double ye, Vec2 e, bool hs = true, bool he = true) {
  const int n = x.size();
  FreeLineTable* t = makeTable(x, lo, up, Vec(n, 0.0));
  TableGuard g{t};
  int r = FreeLineFillet2(t, 1, ys, hs ? &s : nullptr, ye, he ? &e : nullptr, 0.05, 100);
  std::printf("%s: result %d count %d inserted %d\n", what, r, t->Count, t->Inserted);
  bool in = true;
  for (int i = 0; i < t->Count; ++i) {
    bool ok = t->Plower[i] <= t->Pout[i] && t->Pout[i] <= t->Pupper[i];
    in = in && ok;
    if (!ok || getenv("ALL")) std::printf("%d %.9f %.9f [%g %g] %d\n", i, t->Para[i], t->Pout[i], t->Plower[i], t->Pupper[i], t->InsertedFlags[i]);
  }
  std::printf("inside %d\n", in);
}

TEST_F(SplineMethod, Explore) {
  {
    const int n = 21;
    Vec x = range(n), lo(n, -1.0), up(n, 1.0);
    run("straight", x, lo, up, 0, {1, 0}, 0, {1, 0});
  }
  {
    const int n = 61;
    Vec x(n), lo(n), up(n);
    for (int i = 0; i < n; ++i) { x[i] = i - 30.0; double c = std::sqrt(2500 - x[i]*x[i]) - 40; lo[i] = c - 1; up[i] = c + 1; }
    run("circle", x, lo, up, 0, {1, 0.75}, 0, {1, -0.75});
  }
  {
    const int n = 21;
    Vec x = range(n), lo(n), up(n);
    for (int i = 0; i < n; ++i) { double c = std::fabs(x[i] - 10); lo[i] = c - 1; up[i] = c + 1; }
    run("bend", x, lo, up, 10, {1, -1}, 10, {1, 1});
  }
  {
    const int n = 41;
    Vec x = range(n, 0.5), lo(n), up(n);
    for (int i = 0; i < n; ++i) { double c = std::fabs(x[i] - 10); lo[i] = c - 1; up[i] = c + 1; }
    run("bend fine", x, lo, up, 10, {1, -1}, 10, {1, 1});
  }
}

}  // namespace

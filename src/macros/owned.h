// Ownership of the records the link and insertion code creates for the length
// of one call: a path, a model copy, a guide curve or a macro, freed with its
// own free function when the owner goes out of scope.
#pragma once

#include "geometry/guide_curve.h"
#include "geometry/toolpath.h"
#include "macros/macro_path.h"
#include "surface/surf_model.h"

template <class T, auto Free>
class Owned {
 public:
  explicit Owned(T* record = nullptr) : p(record) {}
  ~Owned() {
    if (p) Free(p);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* get() const { return p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
  void reset(T* record) {
    if (p) Free(p);
    p = record;
  }
  T* release() {
    T* out = p;
    p = nullptr;
    return out;
  }

 private:
  T* p;
};

using OwnedPath = Owned<ToolPath, pathFree>;
using OwnedModel = Owned<SurfaceModel, surfModelFree>;
using OwnedCurve = Owned<GuideCurve, guideCurveListFree>;
using OwnedMacro = Owned<MacroPath, macroFree>;

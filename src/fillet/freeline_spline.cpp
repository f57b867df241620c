#include "fillet/freeline_spline.h"

int16_t freeLineSplineMethod(FreeLineTable* /*table*/, double /*Ys*/, Vec2* /*Svec*/, double /*Ye*/,
                             Vec2* /*Evec*/, int /*first*/, int /*last*/, double /*Eps*/,
                             double /*Mindist*/) {
  return 0;
}

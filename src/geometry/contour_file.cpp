#include "geometry/contour_file.h"

#include <cmath>
#include <cstring>

#include "datafiles/kbx_record.h"
#include "datafiles/kbx_vars.h"
#include "flank/length_unit.h"
#include "framework/mem.h"
#include "framework/optfile.h"
#include "framework/textio.h"
#include "geometry/frame.h"
#include "geometry/mat4.h"
#include "geometry/mirror.h"
#include "geometry/trilist.h"

namespace {

// The contour frame and the origin and axes it is built from.
struct ContourFrameState {
  Mat4 frame;
  Vec3 origin{0, 0, 0};
  Vec3 axisX{1, 0, 0}, axisY{0, 1, 0}, axisZ{0, 0, 1};
  ContourFrameState() { mat4Identity(&frame); }
};
ContourFrameState contourState;

constexpr int kContourPointsStart = 1000;

// A coordinate text read as "%lf" would: a leading number, or nothing (the
// value stays). False for a number that is not finite.
bool readCoordinate(const char* text, double* value) {
  char* end = nullptr;
  double v = textToDouble(text, &end);
  if (end == text) return true;
  if (!std::isfinite(v)) return false;
  *value = v;
  return true;
}

// A "surface" or "depth" text as atof reads it (0 when it is no number).
bool readLevel(const char* text, double* value) {
  double v = text ? textToDouble(text, nullptr) : 0.0;
  if (!std::isfinite(v)) return false;
  *value = v;
  return true;
}

// A point into working coordinates: mirrored first when the tool-contour
// switch is on.
void toWorking(Vec3* p, int transform) {
  if (!transform) return;
  if (mirrorKindEnabled(kMirrorToolContours)) mirrorPoint(p);
  frameWorldToTool(p);
}

// Whether every point, height and parameter of the curve is finite: finite
// coordinates may still give a frame image or a chord length beyond double.
bool curveFinite(const GuideCurve* curve) {
  for (int32_t i = 0; i < curve->count; ++i) {
    if (!std::isfinite(curve->points[i].x) || !std::isfinite(curve->points[i].y) || !std::isfinite(curve->params[i]))
      return false;
    if (curve->zValues && !std::isfinite(curve->zValues[i])) return false;
  }
  return true;
}

// The finished point list as a guide curve in the contour frame (identity
// without the transform flag); null when memory runs out or a value of the
// curve overflows.
GuideCurve* contourFileToGuide(double surface, double depth, int transform, const PtList* list) {
  Mat4 frame;
  mat4Identity(&frame);
  if (transform) {
    Mat4 axes, move;
    mat4FromAxes(contourState.axisX, contourState.axisY, contourState.axisZ, &axes);
    mat4Translation(contourState.origin, &move);
    mat4Multiply(axes, move, &frame);
  }
  contourState.frame = frame;
  const int n = list->count;
  Vec2* points = static_cast<Vec2*>(memAllocZero(sizeof(Vec2) * static_cast<size_t>(n > 0 ? n : 1)));
  double* z = static_cast<double*>(memAllocZero(sizeof(double) * static_cast<size_t>(n > 0 ? n : 1)));
  GuideCurve* curve = nullptr;
  if (points && z) {
    for (int i = 0; i < n; ++i) {
      Vec3 p;
      mat4ApplyPoint(list->data[i], frame, &p);
      points[i] = {p.x, p.y};
      z[i] = p.z;
    }
    curve = guideCurveCreate(points, n, kGuidePolyline);
  }
  if (!curve) {
    memFree(points);
    memFree(z);
    return nullptr;
  }
  curve->zValues = z;
  curve->ownsPoints = 1;
  curve->surfaceLevel = surface;
  curve->bottomLevel = surface - depth;
  if (!curveFinite(curve) || !std::isfinite(curve->bottomLevel)) {
    guideCurveListFree(curve);
    return nullptr;
  }
  return curve;
}

// Everything one read holds; released in one place whatever way the read ends.
struct ContourRead {
  FILE* stream = nullptr;
  KbxHeader header{};
  KbxRecord record{};
  KbxVarTable* vars = nullptr;
  GuideCurve* head = nullptr;
  GuideCurve* tail = nullptr;
  PtList* points = nullptr;  // the contour being read
  int64_t finishedPoints = 0;  // points of the contours already finished
  char name[kGuideNameSize] = {};
  bool scopeOpen = false;  // the open contour's "{" was read
  double surface = 0.0, depth = 0.0;
  // Values of the last L or A record, by coordinate and part.
  double x[3] = {0, 0, 0}, y[3] = {0, 0, 0}, z[3] = {0, 0, 0};
  // Texts of point 2 of the last L or A record: the presets of the next one.
  char presetX[kKbxXyzField] = {}, presetY[kKbxXyzField] = {}, presetZ[kKbxXyzField] = {};

  ~ContourRead() {
    kbxRecordClear(&record);
    kbxVarsFree(vars);
    if (stream) fileCloseIfRegular(stream);
    kbxHeaderClear(&header);
    triListFree(points);
    guideCurveListFree(head);
  }
  GuideCurve* release() {
    GuideCurve* list = head;
    head = tail = nullptr;
    return list;
  }
};

// The coordinates of an L or A record: parts that are no number keep the
// value of the previous record. False for a value that is not finite.
bool readPieceCoordinates(ContourRead* rd, KbxXyzText* xyz) {
  kbxXyzInit(xyz, rd->presetX, rd->presetY, rd->presetZ);
  kbxXyzFromParams(xyz, &rd->record);
  const char* texts[3][3] = {{xyz->x1, xyz->x2, xyz->x3}, {xyz->y1, xyz->y2, xyz->y3}, {xyz->z1, xyz->z2, xyz->z3}};
  double* values[3] = {rd->x, rd->y, rd->z};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k)
      if (!readCoordinate(texts[c][k], &values[c][k])) return false;
  textCopyBounded(rd->presetX, sizeof rd->presetX, xyz->x2);
  textCopyBounded(rd->presetY, sizeof rd->presetY, xyz->y2);
  textCopyBounded(rd->presetZ, sizeof rd->presetZ, xyz->z2);
  return true;
}

bool onVariable(ContourRead* rd) {
  const char* name = rd->record.name ? rd->record.name : "";
  const char* value = rd->record.text;
  kbxVarsSet(rd->vars, name, value);
  if (std::strcmp(name, "surface") == 0) return readLevel(value, &rd->surface);
  if (std::strcmp(name, "depth") == 0) return readLevel(value, &rd->depth);
  Vec3* target = nullptr;
  if (std::strcmp(name, "Cs_o") == 0) target = &contourState.origin;
  else if (std::strcmp(name, "Cs_x") == 0) target = &contourState.axisX;
  else if (std::strcmp(name, "Cs_y") == 0) target = &contourState.axisY;
  else if (std::strcmp(name, "Cs_z") == 0) target = &contourState.axisZ;
  if (!target) return true;
  Vec3 v = *target;
  contourParseXyz(value, &v);
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  *target = v;
  return true;
}

// One record; false ends the read as a failure.
bool onRecord(ContourRead* rd, double tolerance, int transform, int mirrorOn) {
  KbxRecord& r = rd->record;
  switch (r.kind) {
    case 'v': return onVariable(rd);
    case '{':
      // Only the scope of the contour just started; no nesting.
      if (rd->scopeOpen || !rd->points || !kbxVarsPushScope(rd->vars)) return false;
      rd->scopeOpen = true;
      return true;
    case '}': {
      if (!rd->points || !rd->scopeOpen) return false;
      kbxVarsPopScope(rd->vars);
      GuideCurve* curve = contourFileToGuide(rd->surface, rd->depth, transform, rd->points);
      if (!curve) return false;
      if (mirrorOn && mirrorOrientationSign() < 0) guideCurveReverse(curve);
      rd->finishedPoints += rd->points->count;
      triListFree(rd->points);
      rd->points = nullptr;
      rd->scopeOpen = false;
      textCopyBounded(curve->name, sizeof curve->name, rd->name);
      if (rd->tail) rd->tail->next = curve;
      else rd->head = curve;
      rd->tail = curve;
      return true;
    }
    case 'o': break;
    default: return true;
  }
  const char* cls = r.name ? r.name : "";
  if (std::strcmp(cls, "Contour") == 0) {
    if (rd->points) return false;  // the previous contour was never closed
    textCopyBounded(rd->name, sizeof rd->name, r.text ? r.text : "");
    rd->points = ptListCreate(kContourPointsStart);
    return rd->points != nullptr;
  }
  const bool line = std::strcmp(cls, "L") == 0, arc = std::strcmp(cls, "A") == 0;
  if ((!line && !arc) || !rd->points) return true;  // pieces outside a contour are ignored
  // The file's points in all, checked before each piece (a piece adds at most
  // a full turn of chords, and the list itself stops at the same bound).
  if (rd->finishedPoints + rd->points->count > kContourFileMaxPoints) return false;
  KbxXyzText xyz;
  if (!readPieceCoordinates(rd, &xyz)) return false;
  if (line)
    return contourFileAddLine({rd->x[0], rd->y[0], rd->z[0]}, {rd->x[1], rd->y[1], rd->z[1]}, rd->points, transform) ==
           1;
  return contourFileAddArc(xyz.name[0], rd->points, tolerance, {rd->x[0], rd->y[0]}, {rd->x[1], rd->y[1]}, rd->z[1],
                           {rd->x[2], rd->y[2]}, transform) == 1;
}

}  // namespace

int contourParseXyz(const char* text, Vec3* out) {
  double v[3] = {0, 0, 0};
  if (textParseTriple(text, v) < 0) return -1;
  *out = {v[0], v[1], v[2]};
  return 1;
}

int contourFileAddLine(const Vec3& p1, const Vec3& p2, PtList* list, int transform) {
  if (!list || list->count >= kContourFileMaxPoints - 1) return 0;
  if (list->count == 0) {
    Vec3 a = p1;
    toWorking(&a, transform);
    if (ptListAppend(list, a) < 0) return 0;
  }
  Vec3 b = p2;
  toWorking(&b, transform);
  return ptListAppend(list, b) < 0 ? 0 : 1;
}

int contourFileAddArc(char direction, PtList* list, double tolerance, const Vec2& start, const Vec2& end, double z,
                      const Vec2& centre, int transform) {
  const double r = vec2Distance(start, centre);
  if (!(r >= 0.0001)) return 1;
  const bool clockwise = direction == '-';
  double sweep = vec2TurnAngle(start.x, start.y, centre.x, centre.y, end.x, end.y) + kPi;
  if (clockwise) sweep -= kTwoPi;
  double step = 2.0 * mathAcosClamped((r - tolerance) / r);
  if (!(step >= 0.001)) step = 0.001;
  const double total = std::fabs(sweep);
  const double sense = clockwise ? -1.0 : 1.0;
  Vec3 previous{start.x, start.y, z};
  for (double angle = 0.0;;) {
    if (angle + step > total - 0.0001) return contourFileAddLine(previous, {end.x, end.y, z}, list, transform);
    angle += step;
    const double c = std::cos(sense * angle), s = std::sin(sense * angle);
    const double dx = start.x - centre.x, dy = start.y - centre.y;
    Vec3 next{centre.x + c * dx - s * dy, centre.y + s * dx + c * dy, z};
    if (!contourFileAddLine(previous, next, list, transform)) return 0;
    previous = next;
  }
}

GuideCurve* guideCurveReadContours(const char* fileName, double chordTolerance, int transform) {
  mat4Identity(&contourState.frame);
  const int mirrorOn = mirrorKindEnabled(kMirrorToolContours);
  ContourRead rd;
  rd.stream = kbxOpen(fileName, &rd.header);
  if (!rd.stream) return nullptr;
  rd.vars = kbxVarsCreate();
  if (!rd.vars) return nullptr;
  for (;;) {
    int got = kbxReadRecord(rd.stream, &rd.record);
    if (got == 0) break;
    if (got < 0) return nullptr;  // broken off or a syntax error
    if (!onRecord(&rd, chordTolerance, transform, mirrorOn)) return nullptr;
  }
  if (rd.points) return nullptr;  // a contour left open at the end of the file
  return rd.release();
}

int guideCurveClampMonotone(GuideCurve* curve) {
  if (!curve || !curve->points) return 0;
  int changed = 0;
  for (int i = 1; i < curve->count; ++i) {
    Vec2& p = curve->points[i];
    const Vec2& q = curve->points[i - 1];
    if (p.x < q.x) {
      p.x = q.x;
      changed = 1;
    }
    if (p.y < q.y) {
      p.y = q.y;
      changed = 1;
    }
  }
  return changed;
}

RotProfile* profFromContourFile(const char* fileName, const char* name, double chordTolerance, double startHeight,
                                int16_t code, int* status) {
  int ignored = 0;
  int& result = status ? *status : ignored;
  result = -1;
  const int mirrorWas = mirrorKindEnabled(kMirrorToolContours);
  mirrorKindSet(kMirrorToolContours, 0);
  GuideCurve* list = guideCurveReadContours(fileName, chordTolerance, 0);
  mirrorKindSet(kMirrorToolContours, mirrorWas);
  if (!list) return nullptr;
  result = 0;
  GuideCurve* curve = list;
  while (curve && (!name || std::strcmp(curve->name, name) != 0)) curve = curve->next;
  if (!curve || curve->count < 1) {
    guideCurveListFree(list);
    return nullptr;
  }
  result = -2;
  const int n = curve->count;
  Vec2* p = curve->points;
  for (int i = 0; i < n; ++i) {
    p[i].x *= lengthUnit;
    p[i].y *= lengthUnit;
    if (curve->zValues) curve->zValues[i] *= lengthUnit;
  }
  const double shift = startHeight - p[0].y;
  for (int i = 0; i < n; ++i) p[i].y += shift;
  // The length unit and the shift may carry a coordinate beyond double.
  if (!std::isfinite(shift) || !curveFinite(curve)) {
    guideCurveListFree(list);
    return nullptr;
  }
  guideCurveClampMonotone(curve);

  RotProfile* profile = profCreate(n + 2);
  bool ok = profile != nullptr;
  // Radii are magnitudes: a point left of the axis counts as its mirror image.
  if (ok && std::fabs(p[0].x) >= kGeomTol)
    ok = profAppendSegment(profile, {0.0, p[0].y, std::fabs(p[0].x), p[0].y}, code) > 0;
  for (int i = 1; ok && i < n; ++i)
    ok = profAppendSegment(profile, {std::fabs(p[i - 1].x), p[i - 1].y, std::fabs(p[i].x), p[i].y}, code) > 0;
  if (ok && std::fabs(p[n - 1].x) >= kGeomTol)
    ok = profAppendSegment(profile, {std::fabs(p[n - 1].x), p[n - 1].y, 0.0, p[n - 1].y}, code) > 0;
  guideCurveListFree(list);
  if (!ok) {
    profFree(profile);
    return nullptr;
  }
  profMergeCollinear(profile);
  result = 1;
  return profile;
}

void contourFileResetRun() { contourState = ContourFrameState(); }

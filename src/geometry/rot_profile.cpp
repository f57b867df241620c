/*
 * Builds and edits outlines of rotational parts as parallel arrays of segments and codes, with a
 * bounding box beside them. Outlines from dimensions are gathered as a few pieces on the stack and
 * passed to buildProfile, which appends them one by one and so drops degenerate ones. Appending
 * maintains the box, whereas insertAt and removeAt move array entries only and leave the box to
 * their callers. Functions that prepend to a profile return the profile they were given, or the
 * new piece when there was none; the caller owns the result.
 */
#include "geometry/rot_profile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "collision/tool_holder_dims.h"
#include "framework/mem.h"
#include "geometry/growlist.h"
#include "geometry/segoffset.h"

namespace {

Segment2 seg(double r0, double z0, double r1, double z1) { return {r0, z0, r1, z1}; }

void resetBox(RotProfile* p) {
  // Inverted on purpose: the first segment widened into it sets all four limits.
  p->minR = p->minZ = DBL_MAX;
  p->maxR = p->maxZ = -DBL_MAX;
}

void widenBox(RotProfile* p, const Segment2& s) {
  p->minR = std::min({p->minR, s.x1, s.x2});
  p->maxR = std::max({p->maxR, s.x1, s.x2});
  p->minZ = std::min({p->minZ, s.y1, s.y2});
  p->maxZ = std::max({p->maxZ, s.y1, s.y2});
}

// Room for at least `need` segments in both arrays; false (unchanged) on failure.
bool reserve(RotProfile* p, int need) {
  if (need <= p->capacity) return true;
  if (!growArray(&p->codes, need)) return false;
  if (!growArray(&p->segments, need)) return false;
  // Raised only after both arrays have grown, so it stays valid for each even if the second growth
  // fails.
  p->capacity = need;
  return true;
}

// Inserts `n` segments with their codes before index `at`.
bool insertAt(RotProfile* p, int at, const Segment2* segs, const int16_t* codes, int n, int extra) {
  if (n <= 0) return true;
  // The slack in extra is added only when the arrays must grow: capacity 10 with n 3 and extra 10
  // becomes 23. The inserted data must not lie in this profile's own arrays, whose entries are
  // about to move.
  if (p->count + n > p->capacity && !reserve(p, p->capacity + n + extra)) return false;
  std::memmove(p->segments + at + n, p->segments + at, sizeof(Segment2) * static_cast<size_t>(p->count - at));
  std::memmove(p->codes + at + n, p->codes + at, sizeof(int16_t) * static_cast<size_t>(p->count - at));
  std::memcpy(p->segments + at, segs, sizeof(Segment2) * static_cast<size_t>(n));
  std::memcpy(p->codes + at, codes, sizeof(int16_t) * static_cast<size_t>(n));
  p->count += n;
  return true;
}

void removeAt(RotProfile* p, int at) {
  std::memmove(p->segments + at, p->segments + at + 1, sizeof(Segment2) * static_cast<size_t>(p->count - at - 1));
  std::memmove(p->codes + at, p->codes + at + 1, sizeof(int16_t) * static_cast<size_t>(p->count - at - 1));
  --p->count;
}

double length(const Segment2& s) { return std::hypot(s.x2 - s.x1, s.y2 - s.y1); }

// A profile of the given pieces, all of one code; null when memory runs out.
RotProfile* buildProfile(const Segment2* pieces, int n, int16_t code) {
  RotProfile* p = profCreate(n);
  if (!p) return nullptr;
  // The result is not checked because profCreate has already made room for n segments, so no
  // append has to grow the arrays.
  for (int i = 0; i < n; ++i) profAppendSegment(p, pieces[i], code);
  return p;
}

}  // namespace

RotProfile* profCreate(int capacity) {
  const int room = std::max(capacity, 3);
  RotProfile* p = static_cast<RotProfile*>(memAllocZero(sizeof(RotProfile)));
  if (!p) return nullptr;
  p->segments = static_cast<Segment2*>(memAllocZero(sizeof(Segment2) * static_cast<size_t>(room)));
  p->codes = static_cast<int16_t*>(memAllocZero(sizeof(int16_t) * static_cast<size_t>(room)));
  if (!p->segments || !p->codes) {
    profFree(p);
    return nullptr;
  }
  p->capacity = room;
  resetBox(p);
  return p;
}

void profFree(RotProfile* profile) {
  if (!profile) return;
  memFree(profile->segments);
  memFree(profile->codes);
  memFree(profile);
}

int profAppendSegment(RotProfile* profile, const Segment2& segment, int16_t code) {
  if (!profile || !profile->segments || !profile->codes) return -1;
  // Tested before the growth, so a skipped segment costs no memory and leaves the box alone.
  if (seg2IsDegenerate(segment)) return 1;
  if (profile->count >= profile->capacity) {
    int32_t next = growNextCapacity(profile->capacity, 1.5, 0.0);
    if (next == 0 || !reserve(profile, next)) return -1;
  }
  widenBox(profile, segment);
  profile->segments[profile->count] = segment;
  profile->codes[profile->count] = code;
  ++profile->count;
  return 1;
}

RotProfile* profCopy(const RotProfile* profile) {
  if (!profile) return nullptr;
  // Appending rebuilds the box from the segments, so the copy's box fits its heights even after
  // profShiftZ has moved the source. Degenerate segments are not carried over.
  RotProfile* copy = profCreate(profile->count + 10);
  if (!copy) return nullptr;
  for (int i = 0; i < profile->count; ++i)
    if (profAppendSegment(copy, profile->segments[i], profile->codes[i]) < 0) {
      profFree(copy);
      return nullptr;
    }
  return copy;
}

RotProfile* profShiftZ(RotProfile* profile, double dz) {
  if (!profile) return nullptr;
  for (int i = 0; i < profile->count; ++i) {
    profile->segments[i].y1 += dz;
    profile->segments[i].y2 += dz;
  }
  return profile;
}

double profMaxConeAngle(const RotProfile* profile) {
  if (!profile) return 0.0;
  double best = 0.0;
  for (int i = 0; i < profile->count; ++i) {
    const Segment2& s = profile->segments[i];
    double len = std::hypot(s.x2, s.y2);
    if (len < kGeomTol) continue;
    // The end point (3, 4) has length 5 and gives acos(0.8), about 0.644. Heights below the origin
    // count by their absolute value, and the cap at 1 keeps rounding from pushing acos out of its
    // domain.
    best = std::max(best, std::acos(std::min(std::fabs(s.y2) / len, 1.0)));
  }
  return best;
}

int profOffset(RotProfile* profile, double d) {
  if (!profile || profile->count <= 0) return 0;
  const int n = profile->count;
  if (n > kSegOffsetMaxSegments) return -1;  // before 3n is formed
  // Room for whatever the offset can give (its walk stays within 3n + 1), at
  // least n + 15.
  const int room = std::max(n + 15, 3 * n + 1);
  Segment2* out = static_cast<Segment2*>(memAllocZero(sizeof(Segment2) * static_cast<size_t>(room)));
  int16_t* codes = static_cast<int16_t*>(memAllocZero(sizeof(int16_t) * static_cast<size_t>(room)));
  int rc = -1;
  if (out && codes) {
    // The mode is a setting of the offset module that outlives the call, so it goes back to 0
    // whether or not the offset succeeds.
    segOffsetSetMode(1);
    // An outline that runs from the axis outwards and then up has its outside on the right, hence
    // side -1 for growing.
    rc = segContourOffset(profile->segments, n, std::fabs(d), out, room, d >= 0.0 ? -1 : 1);
    segOffsetSetMode(0);
  }
  if (rc <= 0) {
    memFree(out);
    memFree(codes);
    return -1;
  }
  // Offset segments no longer match the old ones one to one, so all take the first segment's code.
  // It must be read before the old arrays are freed.
  const int16_t code = profile->codes[0];
  for (int i = 0; i < rc; ++i) codes[i] = code;
  memFree(profile->segments);
  memFree(profile->codes);
  profile->segments = out;
  profile->codes = codes;
  profile->capacity = room;
  profile->count = rc;
  // Started afresh, because an inward offset shrinks the outline and widening alone could not
  // follow it.
  resetBox(profile);
  for (int i = 0; i < rc; ++i) widenBox(profile, out[i]);
  return 1;
}

int profSegmentsCollinear(const Segment2& a, const Segment2& b) {
  double la = length(a), lb = length(b);
  if (la < kGeomTol || lb < kGeomTol) return 1;
  double dot = ((a.x2 - a.x1) * (b.x2 - b.x1) + (a.y2 - a.y1) * (b.y2 - b.y1)) / (la * lb);
  // The tolerance is on the cosine, so directions up to about 0.0045 radians apart still agree.
  // Opposite directions give -1 and do not. Only direction is compared, not whether the segments
  // touch.
  return std::fabs(dot - 1.0) < kGeomTol ? 1 : 0;
}

int profMergeCollinear(RotProfile* profile) {
  if (!profile) return 0;
  int changed = 0;
  for (int i = 1; i < profile->count;) {
    if (profSegmentsCollinear(profile->segments[i - 1], profile->segments[i])) {
      profile->segments[i - 1].x2 = profile->segments[i].x2;
      profile->segments[i - 1].y2 = profile->segments[i].y2;
      // The index stays put after a merge, so the lengthened segment is compared with its new
      // neighbour. A run such as (0,0)-(1,0), (1,0)-(2,0), (2,0)-(3,0) thus collapses into one
      // segment.
      removeAt(profile, i);
      changed = 1;
    } else {
      ++i;
    }
  }
  return changed;
}

int profCloseToAxis(RotProfile* profile) {
  if (!profile) return 0;
  if (profile->count <= 0) return 1;
  // Code and first segment are taken as copies, since the insertion below shifts the arrays and
  // may move them.
  const int16_t c = profile->codes[0];
  const Segment2 first = profile->segments[0];
  if (std::fabs(first.x1) >= kGeomTol) {
    Segment2 piece = seg(0.0, first.y1, first.x1, first.y1);
    if (!insertAt(profile, 0, &piece, &c, 1, 0)) return 0;
    // Needed here because insertAt leaves the box alone; the closing piece at the other end goes
    // through profAppendSegment, which widens it.
    widenBox(profile, piece);
  }
  const Segment2 last = profile->segments[profile->count - 1];
  if (std::fabs(last.x2) >= kGeomTol && profAppendSegment(profile, seg(last.x2, last.y2, 0.0, last.y2), c) < 0)
    return 0;
  return 1;
}

void profDropAxisEnds(RotProfile* profile) {
  if (!profile || profile->count <= 1) return;
  // Both ends must lie on the axis; a profile open at either end is left as it is.
  if (!(std::fabs(profile->segments[0].x1) < kGeomTol) ||
      !(std::fabs(profile->segments[profile->count - 1].x2) < kGeomTol))
    return;
  const Segment2& first = profile->segments[0];
  if (std::fabs(first.y2 - first.y1) < kGeomTol) removeAt(profile, 0);
  --profile->count;
}

// Works on a copy of the source, so the source keeps its closing pieces. An empty source returns
// early, and the target is then not closed either.
int profAppendProfile(RotProfile* target, const RotProfile* source) {
  if (!target) return -1;
  if (!source || source->count <= 0) return 1;
  const int16_t c = source->codes[0];
  RotProfile* copy = profCopy(source);
  if (!copy) return -1;
  profDropAxisEnds(target);
  profDropAxisEnds(copy);
  int rc = 1;
  if (target->count > 0 && copy->count > 0) {
    Segment2& last = target->segments[target->count - 1];
    const Vec2 f{copy->segments[0].x1, copy->segments[0].y1};
    if (std::hypot(f.x - last.x2, f.y - last.y2) >= kGeomTol) {
      // F lies lower: the last segment is shortened down to F's height, not
      // below its own start.
      const double z = std::max(f.y, last.y1);
      // Passing this test implies last.y2 is above last.y1, so the division is by a positive
      // height. With last (4,0)-(6,10) and F at (8,5), the segment is cut to (5,5) and the bridge
      // runs from there to (8,5).
      if (z < last.y2) {
        last.x2 = last.x1 + (last.x2 - last.x1) * (z - last.y1) / (last.y2 - last.y1);
        last.y2 = z;
        if (seg2IsDegenerate(last)) removeAt(target, target->count - 1);  // cut down to its start
      }
      // Taken again after the cut, since the last segment may have gone. With nothing left, the
      // bridge has zero length and the append skips it.
      const Segment2 end = target->count > 0 ? target->segments[target->count - 1] : seg(f.x, f.y, f.x, f.y);
      if (profAppendSegment(target, seg(end.x2, end.y2, f.x, f.y), c) < 0) rc = -1;
    }
  }
  for (int i = 0; i < copy->count && rc > 0; ++i)
    if (profAppendSegment(target, copy->segments[i], copy->codes[i]) < 0) rc = -1;
  if (rc > 0 && !profCloseToAxis(target)) rc = -1;
  profFree(copy);
  return rc;
}

// ---- outlines from dimensions -------------------------------------------------

RotProfile* profHolderFromDims(const ToolHolderDims& d) {
  const double s = d.stickOut, r1 = d.holder1Diameter / 2.0, r2 = d.holder2Diameter / 2.0;
  const Segment2 pieces[] = {seg(0.0, s, r1, s), seg(r1, s, r2, d.holder1Top), seg(r2, d.holder1Top, r2, d.holder2Top)};
  return buildProfile(pieces, 3, kProfHolder);
}

RotProfile* profHeadFromDims(const ToolHolderDims& d) {
  // Starts at the height where the holder outline ends, so the two parts stack without a gap.
  const double t2 = d.holder2Top, k1 = d.head1Diameter / 2.0, k2 = d.head2Diameter / 2.0;
  const Segment2 pieces[] = {seg(0.0, t2, k1, t2), seg(k1, t2, k2, d.head1Top), seg(k2, d.head1Top, k2, d.head2Top)};
  return buildProfile(pieces, 3, kProfHead);
}

int profShankFits(double x, const ToolHolderDims& d) {
  const double b = mathRadians(d.taperAngle);
  double f = 0.0;
  if (d.type == 1) f = std::max(d.radius - x, 0.0);
  else if (d.type == 3) f = std::max(d.cornerRadius - x, 0.0);
  const double w = f * std::cos(b) + (d.radius - x - f) + std::tan(b) * (d.tipLength + x + f * std::sin(b));
  // Without taper, x cancels out and the shaft must be at least 0.001 wider than the cutter.
  // Radius 5, shaft 12 and x 1 compare 8 with 9.999 and fit; shaft 10 compares 8 with 7.999 and
  // does not.
  return 2.0 * w <= d.shaftDiameter - 2.0 * x - 0.001 ? 1 : 0;
}

RotProfile* profShank(const ToolHolderDims& d, double x) {
  const double rc = d.radius, rs = d.shaftDiameter / 2.0;
  if (d.shaftDiameter < 2.0 * rc + kGeomTol && !d.thickShaft) return nullptr;
  if (!profShankFits(x, d)) return nullptr;
  const double zc = d.tipLength + d.chamferLength;
  Segment2 pieces[2];
  int n = 0;
  // With radius 5, shaft 12, tip length 20, chamfer 3 and stick-out 50, the pieces are
  // (5,20)-(6,23) and (6,23)-(6,50). The outline begins off the axis.
  if (rc < rs) pieces[n++] = seg(rc, d.tipLength, rs, zc);
  pieces[n++] = seg(rs, zc, rs, d.stickOut);
  return buildProfile(pieces, n, kProfTool);
}

RotProfile* profPrependShank(RotProfile* profile, const ToolHolderDims& d, double diameter, int taperFlag) {
  double zt = d.stickOut;
  // The piece has to end where the given profile starts, which need not be the nominal stick-out.
  if (profile && profile->count > 0) zt = profile->segments[0].y1;
  double D = std::fabs(diameter) < kGeomTol ? d.shaftDiameter : diameter;
  if (taperFlag) {
    const double b = mathRadians(d.taperAngle);
    D += 2.0 * std::tan(b) * (d.cornerRadius * std::sin(b) + d.tipLength) - 2.0 * (1.0 - std::cos(b)) * d.cornerRadius;
  }
  const double rs = d.shaftDiameter / 2.0;
  const double z0 = d.tipLength < -kGeomTol ? d.radius : d.tipLength;
  Segment2 pieces[2];
  int n = 0;
  double z = z0 + d.chamferLength;
  const bool coneShape = std::fabs(D / 2.0 - rs) >= kGeomTol || std::fabs(d.chamferLength) >= kGeomTol;
  if (coneShape && std::fabs(z0 - zt) >= kGeomTol) {
    // The cone is cut off at the profile's bottom: from 20 with chamfer 3 and a bottom at 22, it
    // ends at 22 and no shank piece follows.
    z = std::min(z, zt);
    pieces[n++] = seg(D / 2.0, std::min(z0, zt), rs, z);
  }
  if (std::fabs(z - zt) >= kGeomTol) pieces[n++] = seg(rs, z, rs, std::min(d.stickOut, zt));
  RotProfile* piece = buildProfile(pieces, n, kProfHolder);
  if (!profile) return piece;
  if (!piece) return profile;
  // An empty profile passes this test too, as its minZ is still the largest double.
  if (piece->count > 0 && piece->minZ <= profile->minZ - kGeomTol) {
    const bool joined = profile->count > 0;
    if (insertAt(profile, 0, piece->segments, piece->codes, piece->count, 10) && joined) {
      const Segment2& tail = piece->segments[piece->count - 1];
      // The index now names the profile's former first segment. Its start moves from the axis to
      // the shank: a bottom (0,50)-(20,50) over a shank of radius 6 becomes (6,50)-(20,50),
      // keeping the outline connected.
      profile->segments[piece->count].x1 = tail.x2;
      profile->segments[piece->count].y1 = tail.y2;
    }
  }
  profFree(piece);
  return profile;
}

// ---- extra-part outlines --------------------------------------------------------

RotProfile* profPrependTool(RotProfile* profile, const ToolHolderDims& d, double diameter) {
  const double D = std::fabs(diameter) < kGeomTol ? d.shaftDiameter : diameter;
  const double R = d.radius, rs = d.shaftDiameter / 2.0;
  Segment2 pieces[4];
  int n = 0;
  pieces[n++] = seg(0.0, R, D / 2.0, R);
  if (std::fabs(d.tipLength) >= kGeomTol) pieces[n++] = seg(D / 2.0, R, D / 2.0, d.tipLength);
  if (std::fabs(d.chamferLength) >= kGeomTol) {
    // Taken from the previous piece, so that with no tip length the chamfer starts at height R
    // instead.
    const double z = pieces[n - 1].y2;
    pieces[n++] = seg(D / 2.0, z, rs, z + d.chamferLength);
  }
  pieces[n] = seg(pieces[n - 1].x2, pieces[n - 1].y2, rs, d.stickOut);
  ++n;
  RotProfile* piece = buildProfile(pieces, n, kProfTool);
  if (!profile) return piece;
  if (!piece) return profile;
  if (piece->count > 0 && insertAt(profile, 0, piece->segments, piece->codes, piece->count, 10)) {
    // insertAt does not touch the box, so the boxes are joined here; the piece's own box already
    // covers all its segments.
    profile->minR = std::min(profile->minR, piece->minR);
    profile->maxR = std::max(profile->maxR, piece->maxR);
    profile->minZ = std::min(profile->minZ, piece->minZ);
    profile->maxZ = std::max(profile->maxZ, piece->maxZ);
  }
  profFree(piece);
  return profile;
}

RotProfile* profToolReduced(const ToolHolderDims& d, double x) {
  // Here x is taken off the diameters, so both radii shrink by x / 2, while the cutter's heights
  // rise by the full x and the top stays at the stick-out. Radius 5, shaft 12 and x 2 give radii 4
  // and 5.
  const double rr = d.radius - x / 2.0;
  if (rr < kGeomTol) return nullptr;
  const double L = d.tipLength, rs = (d.shaftDiameter - x) / 2.0;
  Segment2 pieces[3];
  int n = 0;
  if (std::fabs(d.taperAngle) < kGeomTol) pieces[n++] = seg(rr, x, rr, x + L);
  pieces[n++] = seg(rr, x + L, rs, x + L + d.chamferLength);
  pieces[n++] = seg(rs, x + L + d.chamferLength, rs, d.stickOut);
  return buildProfile(pieces, n, kProfTool);
}

RotProfile* profToolTaper(const ToolHolderDims& d, double x) {
  const double b = mathRadians(d.taperAngle);
  double f = 0.0;
  if (d.type == 1) f = d.radius;
  else if (d.type == 3) f = d.cornerRadius;
  // The corner circle of the cutter reduced by x: radius max(f - x, 0) about
  // (R - x - f', x + f'); the taper line leaves it at the angle b from the axis.
  const double fr = std::max(f - x, 0.0);
  const double r0 = d.radius - x - fr + fr * std::cos(b);
  // With radius 5, corner 2, x 0.5 and a 30 degree taper, fr is 1.5 and the line starts at about
  // (4.30, 1.25). For a tip length of 20 it reaches radius 15.12 there.
  const double z0 = x + fr - fr * std::sin(b);
  if (!(z0 < d.tipLength - kGeomTol) || r0 < kGeomTol) return nullptr;
  const Segment2 piece = seg(r0, z0, r0 + std::tan(b) * (d.tipLength - z0), d.tipLength);
  return buildProfile(&piece, 1, kProfTool);
}

// The free interval rotCollIntervals reports is checked angle by angle with
// a plain point test of its own: at each angle the tool axis is turned about
// e, and points sampled over each triangle are tested for lying inside a
// segment's solid (between its two heights, within its radius line). A point
// found inside by more than a rounding margin at an angle reported free is a
// fault. Sampling can miss a contact but never invents one.
#include "collision/rot_coll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

struct P3 {
  double x, y, z;
};
P3 add(P3 a, P3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 mul(P3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
P3 unit(P3 a) { return mul(a, 1 / std::sqrt(dot(a, a))); }

struct Cone {
  double r0, z0, r1, z1;  // z0 < z1
};

struct Scene {
  std::string what;
  P3 p, a;
  double lo, hi;
  std::vector<Cone> cones;
  std::vector<P3> corners;  // three per triangle
};

// Largest depth of a sampled triangle point inside the turned tool (negative:
// every sample outside).
double deepest(const Scene& s, double theta, double scale) {
  const P3 e = unit(P3{-s.a.y, s.a.x, 0});
  const P3 w = cross(e, s.a);
  const P3 axis = add(mul(s.a, std::cos(theta)), mul(w, std::sin(theta)));
  constexpr int kGrid = 20;
  double best = -1e300;
  for (size_t t = 0; t + 2 < s.corners.size(); t += 3) {
    const P3 A = s.corners[t], B = s.corners[t + 1], C = s.corners[t + 2];
    for (int i = 0; i <= kGrid; ++i)
      for (int j = 0; i + j <= kGrid; ++j) {
        const double u = double(i) / kGrid, v = double(j) / kGrid;
        const P3 q = add(A, add(mul(sub(B, A), u), mul(sub(C, A), v)));
        const P3 d = sub(q, s.p);
        const double z = dot(d, axis);
        const P3 radial = sub(d, mul(axis, z));
        const double rho = std::sqrt(dot(radial, radial));
        for (const Cone& c : s.cones) {
          if (!(z >= c.z0 && z <= c.z1)) continue;
          const double r = c.r0 + (c.r1 - c.r0) * (z - c.z0) / (c.z1 - c.z0);
          // Depth: distance to the nearest face of the solid, in its (z, rho) plane.
          const double slant = std::hypot(1.0, (c.r1 - c.r0) / (c.z1 - c.z0));
          const double depth = std::min({z - c.z0, c.z1 - z, (r - rho) / slant});
          best = std::max(best, depth / scale);
        }
      }
  }
  return best;
}

// First offending angle in the open free interval, or NaN.
double firstBlockedFreeAngle(const Scene& s, double lo2, double hi2, double scale) {
  constexpr int kAngles = 150;
  for (int k = 1; k < kAngles; ++k) {
    const double theta = lo2 + (hi2 - lo2) * k / kAngles;
    if (deepest(s, theta, scale) > 1e-7) return theta;
  }
  return NAN;
}

struct Checked {
  int refused = 0, answered = 0;
};

void checkScene(const Scene& s, double scale, Checked* tally) {
  SCOPED_TRACE(s.what);
  std::vector<double> segs;
  for (const Cone& c : s.cones) segs.insert(segs.end(), {c.r0, c.z0, c.r1, c.z1});
  std::vector<double> corners;
  for (const P3& q : s.corners) corners.insert(corners.end(), {q.x, q.y, q.z});
  RotCollProfile* prof = rotCollProfileCreate(corners.data(), int32_t(s.corners.size() / 3), segs.data(),
                                              int32_t(s.cones.size()));
  ASSERT_NE(prof, nullptr);
  rotCollSetProfile(0, prof);
  for (int tree = 1; tree <= 1; ++tree) {  // the walk equals the tree (tested apart)
    rotCollSetTree(tree);
    double lo2 = NAN, hi2 = NAN;
    const Vec3 p{s.p.x, s.p.y, s.p.z}, a{s.a.x, s.a.y, s.a.z};
    const int r = rotCollIntervals(p, a, s.lo, s.hi, &lo2, &hi2);
    if (r != 1) {
      ++tally->refused;
      continue;
    }
    ++tally->answered;
    ASSERT_LE(s.lo, lo2);
    ASSERT_LE(lo2, hi2);
    ASSERT_LE(hi2, s.hi);
    const double bad = firstBlockedFreeAngle(s, lo2, hi2, scale);
    EXPECT_TRUE(std::isnan(bad)) << "tree " << tree << ": free [" << lo2 << ", " << hi2 << "] but blocked at "
                                 << bad << " depth " << deepest(s, bad, scale);
  }
  rotCollSetProfile(0, nullptr);
  rotCollSetTree(1);
  rotCollProfileFree(prof);
}

// One case of each family here; larger runs (other seeds, many more cases)
// found no fault either.
constexpr int kFirstCase = 0, kCases = 8;

TEST(RotCollIntervals, NoFreeAngleMeetsATriangle) {
  std::mt19937_64 rng(51 + kFirstCase);
  std::uniform_real_distribution<double> uni(-1, 1);
  auto rnd = [&] { return uni(rng); };
  Checked tally;
  const int families = 8;
  for (int c = kFirstCase; c < kFirstCase + kCases; ++c) {
    const int family = c % families;
    const double scale = family == 5 ? (c % 2 ? 1e6 : 1e-6) : 1.0;
    Scene s;
    s.what = "case " + std::to_string(c) + " family " + std::to_string(family);
    s.p = P3{rnd() * 5 * scale, rnd() * 5 * scale, rnd() * 5 * scale};
    const double tilt = family == 6 ? 2e-5 : 0.1 + 1.2 * (rnd() + 1) / 2;
    const double az = 3.14159 * rnd();
    s.a = P3{std::sin(tilt) * std::cos(az), std::sin(tilt) * std::sin(az), std::cos(tilt)};
    s.a = unit(s.a);
    s.lo = -1.5 + 0.5 * rnd();
    s.hi = 1.5 + 0.5 * rnd();
    const double r = (0.5 + 0.5 * (rnd() + 1)) * scale, len = (4 + 4 * (rnd() + 1)) * scale;
    if (c % 3 == 0) {
      s.cones = {{r, 0, r, len}};
    } else if (c % 3 == 1) {
      s.cones = {{0.05 * scale, 0, r, 0.3 * len}, {r, 0.3 * len, r, len}};
    } else {
      s.cones = {{r, 0, r, 0.5 * len}, {2 * r, 0.5 * len, 3 * r, len}};
    }
    const P3 e = unit(P3{-s.a.y, s.a.x, 0});
    const P3 w = cross(e, s.a);
    auto near = [&](double reach) {
      return add(s.p, P3{rnd() * reach, rnd() * reach, rnd() * reach});
    };
    const double reach = len;
    for (int t = 0; t < 3; ++t) {
      // A base corner somewhere the turning tool can sweep through.
      const double th = 2.0 * rnd(), along = reach * (0.4 + 0.6 * (rnd() + 1) / 2);
      const P3 base = add(s.p, add(mul(add(mul(s.a, std::cos(th)), mul(w, std::sin(th))), along),
                                   mul(e, rnd() * 2 * r)));
      P3 A = base, B, C;
      switch (family) {
        case 0:  // general
          B = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 0.5));
          C = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 0.5));
          break;
        case 1:  // an edge along e (almost)
          B = add(A, mul(add(e, mul(P3{rnd(), rnd(), rnd()}, 1e-9)), 3 * r));
          C = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 0.5));
          break;
        case 2: {  // a face near the rotation plane (normal almost e)
          const P3 u1 = add(s.a, mul(e, 1e-7 * rnd())), u2 = add(w, mul(e, 1e-7 * rnd()));
          B = add(A, mul(u1, rnd() * reach));
          C = add(A, mul(u2, rnd() * reach));
          break;
        }
        case 3:  // a corner exactly on the rotation axis
          A = add(s.p, mul(e, rnd() * 2 * r));
          if (t == 0) A = s.p;
          B = add(base, mul(P3{rnd(), rnd(), rnd()}, reach * 0.3));
          C = add(base, mul(P3{rnd(), rnd(), rnd()}, reach * 0.3));
          break;
        case 4:  // coincident corners: a segment, or a point
          B = t % 2 ? A : add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 0.5));
          C = A;
          break;
        case 7:  // large pieces the tool can pierce away from their corners and edges
          B = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 3));
          C = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 3));
          A = sub(A, mul(add(sub(B, A), sub(C, A)), 0.4));
          break;
        default:  // huge or tiny, and near-vertical axes
          B = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 0.5));
          C = near(reach);
          break;
      }
      s.corners.insert(s.corners.end(), {A, B, C});
    }
    checkScene(s, scale, &tally);
  }
  EXPECT_GE(tally.answered, 5) << "too few cases left a free interval to check";
}

// Scenes of the families above whose sweep once cost millions of pieces on
// three triangles (faces gliding along the turned solid, a corner on the
// rotation axis, huge coordinates, a near-vertical axis): the work of a call
// stays bounded, and what it answers stays on the safe side.
TEST(RotCollIntervals, NearContactWorkIsBounded) {
  struct Case {
    const char* what;
    double scale;
    Scene scene;
  };
  const std::vector<Case> cases = {
      {"huge, two cones", 1e6,
       {"", {2047051.7131504726, 4572533.625308902, -4130492.6035825051},
        {-0.71022821597606889, 0.53544499849715232, 0.45702793658138124}, -1.0692176283928279,
        1.0828935121934065,
        {{50000, 0, 1200238.8367419997, 2927432.5692287367},
         {1200238.8367419997, 2927432.5692287367, 1200238.8367419997, 9758108.5640957896}},
        {{4252937.482880245, 1540236.4350481639, 3684089.1606188118},
         {2432060.3702860186, 3676953.9266266692, -367887.79289655248},
         {-7700326.8036316698, 8240706.5051667616, -8583696.8004644066},
         {-2197959.0298209824, 7411084.5239968356, -2012596.9641496115},
         {1794152.1328444104, 9564203.9361025244, 1849750.0273597809},
         {6138233.024857223, 3867921.9278801829, -6436996.519737158},
         {-3250703.2028908608, 7694460.0939255841, -6677914.5454616062},
         {1364682.9174803831, 9094806.5229509957, -10023046.022308718},
         {47378.172422714066, -318209.15346636064, -6406149.8300935812}}}},
      {"near-vertical axis, two cones", 1.0,
       {"", {3.7146095984677796, 3.2629966132690349, -2.2053925532383416},
        {-1.9804367474249332e-05, -2.7905248415955243e-06, 0.99999999979999998}, -1.7220058805983132,
        1.4901756443239458,
        {{0.050000000000000003, 0, 1.4238427678274106, 3.378877674636819},
         {1.4238427678274106, 3.378877674636819, 1.4238427678274106, 11.26292558212273}},
        {{-3.6717008221853105, 4.4894299602618677, 0.42945555207806496},
         {-0.91257518263045734, 1.4913309551245653, -3.8732163885004436},
         {4.8340671965319899, 14.337900695218037, 3.2983485262492187},
         {4.1088437955322643, 2.2612799348995725, 8.6962867561966934},
         {4.9132732061570614, -2.0980588969809424, 9.2938246523746049},
         {0.84860490058217541, 10.50048923349571, -3.727663603142255},
         {6.5311437967391512, 5.2061262100575467, 7.439837432746284},
         {4.0961829712362565, 4.1642834264174295, 5.9058919343529528},
         {12.160980331050498, -1.7954917963007988, -12.567983547893173}}}},
      {"near-vertical axis, a cylinder", 1.0,
       {"", {1.4318541132864804, 0.43069272937492742, -4.7765604726420845},
        {1.6134347322223162e-05, 1.1818749359916934e-05, 0.99999999979999998}, -1.9489519825138675,
        1.3861654156887537,
        {{0.55122418597129408, 0, 0.55122418597129408, 11.374011517994195}},
        {{4.4603160359277156, 2.4665583225532455, -0.74711844922980841},
         {2.6631747276518762, 5.359636262414444, 3.1484473484897268},
         {-0.35213007588762801, 7.2818097894561715, -15.209183558736218},
         {-1.7601756399949522, -1.4451978613003884, 4.2426397997521468},
         {-4.8923409400935558, 2.5570202777500182, 5.5332994234189101},
         {1.8445774080904027, -9.9136866130217314, -11.860731071279821},
         {-5.2936322859015252, -4.7435797602054892, -2.3420640904009229},
         {-5.7629936870985787, -8.3576318923384569, 1.6008840595019773},
         {1.2797585428507909, 6.2052718393106741, -13.341057101676949}}}},
      {"corners on the rotation axis, a cylinder", 1.0,
       {"", {3.9212094447822441, -4.2347112079473863, -3.1625152760239921},
        {0.21064208025571796, 0.28447088730795811, 0.93525730593231227}, -1.1374239347772359,
        1.2212431806595239,
        {{1.0683232232685222, 0, 1.0683232232685222, 5.3372476001245133}},
        {{3.9212094447822441, -4.2347112079473863, -3.1625152760239921},
         {0.5670494770003438, -5.098601522768262, -1.3695028769984445},
         {3.2177731083976244, -4.816808758399012, -2.9806388769780758},
         {4.121829816216489, -4.3832645196078373, -3.1625152760239921},
         {8.5305618448857512, -1.7710521241236303, -4.7287709352331992},
         {8.8488880593420411, -2.1605218052720296, -3.4359939564209605},
         {4.5365296624121392, -4.6903372014946569, -3.1625152760239921},
         {-0.017146476429161117, -7.1150781396696363, -1.2064524358197881},
         {0.69638822677043111, -6.0296310224152911, -0.14805567475300907}}}},
      // One triangle of this one needs more than a triangle's budget: the
      // rest of its turn is blocked.
      {"large pieces, a cylinder", 1.0,
       {"", {-2.2650518570787521, 0.44830694427509199, 2.07191100847542},
        {0.29120158101953497, -0.75663782157082105, 0.58540656485923148}, -1.8112380335634615,
        1.7374068164428143,
        {{0.51840668660190836, 0, 0.51840668660190836, 10.460429931507784}},
        {{8.7526772720415664, -26.802820802440497, 0.0951913485394007},
         {-16.627882572674146, 27.637964027680365, -16.157338200434992},
         {-14.977883721938721, 29.012264075041678, -10.170091090729366},
         {-10.361163299622383, -5.7319939469871208, 4.3276255369934358},
         {19.902414863700514, -24.577495423026136, -10.421941365000672},
         {5.6030045349306743, 25.629632267484784, -11.879910413197473},
         {-3.9315065809916439, -2.7177167375680713, 2.4195884126318501},
         {-20.78515169290797, -30.784758285710655, -7.9858431162164187},
         {24.196528038828493, 26.374721687626835, 30.481141429176148}}}},
  };
  // A few hundred thousand pieces per triangle at most (the sweeps of the
  // first four scenes cost 1.3 to 5.7 million pieces per call before the work
  // was bounded).
  constexpr int64_t kMostPieces = 1000000;
  for (const Case& c : cases) {
    Scene s = c.scene;
    s.what = c.what;
    rotCollWorkReset();
    Checked tally;
    checkScene(s, c.scale, &tally);
    const RotCollWork work = rotCollWorkCount();
    EXPECT_GT(work.probes, 0) << c.what;
    EXPECT_LE(work.pieces, kMostPieces) << c.what << ": " << work.probes << " probes";
    EXPECT_LE(work.largestTriangle, kRotCollTrianglePieces + kRotCollProbePieces + 1) << c.what;
  }
}

// A triangle with a NaN corner is refused at creation.
TEST(RotCollIntervals, NaNCornerRefusedAtCreation) {
  const double seg[4] = {1, 0, 1, 10};
  const double corners[9] = {3, 0, 5, NAN, 1, 5, 3, 1, 5};
  EXPECT_EQ(rotCollProfileCreate(corners, 1, seg, 1), nullptr);
}

}  // namespace

/*
 * Feeds small text models to the 3df readers and checks the result code together with the
 * polyhedra handed out. A test body is put after a fixed header, written to a file in a temporary
 * directory and read from there; the resulting list is then flattened to strings, so a whole model
 * compares as one value. The table tests vary one rule per row and print the row's label on a
 * mismatch. Other tests limit allocations, install face filters or drive the point storage
 * directly; limits and filters outlast a read, so a test has to put them back.
 */
#include "datafiles/facet_3df.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"

using testsupport::CwdGuard;
using testsupport::TempDir;

namespace {

const std::string kHeader =
    "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\nPolyhedra\nfacet tests\n";

// Prints with the stream's default of six significant digits, so 5.0 becomes "5" and 0.01 stays
// "0.01". The expected strings rely on this form.
std::string num(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Polyhedra as text: "name: (x y z)(x y z)(x y z) | ..." one line each,
// most recent first, as the readers hand them out.
std::vector<std::string> describe(const FacetPolyhedron* p) {
  // A null list gives an empty vector. An expected {} therefore means no polyhedron at all, while
  // {"p:"} means one polyhedron without faces.
  std::vector<std::string> out;
  for (; p; p = p->next) {
    std::string s = std::string(p->name ? p->name : "<null>") + ":";
    for (int32_t k = 0; k < p->faceCount; ++k) {
      if (k) s += " |";
      for (const Vec3& c : p->faces[k].p) s += " (" + num(c.x) + " " + num(c.y) + " " + num(c.z) + ")";
    }
    out.push_back(s);
  }
  return out;
}

// Same form as for triangles, but each face starts with "f" and its flags and has four corners,
// fetched one by one through quadFacetCorner.
std::vector<std::string> describe(const FacetQuadPolyhedron* p) {
  std::vector<std::string> out;
  for (; p; p = p->next) {
    std::string s = std::string(p->name ? p->name : "<null>") + ":";
    for (int32_t k = 0; k < p->faceCount; ++k) {
      if (k) s += " |";
      s += " f" + std::to_string(p->faces[k].flags);
      for (int c = 0; c < 4; ++c) {
        Vec3 v = quadFacetCorner(p->faces[k], c);
        s += " (" + num(v.x) + " " + num(v.y) + " " + num(v.z) + ")";
      }
    }
    out.push_back(s);
  }
  return out;
}

struct Read {
  int result = -1;
  std::vector<std::string> polys;
};

// Writes the header and `body` to a file and reads it with `read`.
template <class Poly>
Read readWith(int (*read)(const char*, Poly**), void (*release)(Poly*), const std::string& body) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  Poly* list = nullptr;
  Read r;
  r.result = read(dir.write("t.3df", kHeader + body).c_str(), &list);
  // Copies everything into strings before the list is released; the order of these two lines must
  // stay. It also runs after a failed read, because a partial list is part of what the tests
  // check.
  r.polys = describe(list);
  release(list);
  return r;
}

Read readTriangles(const std::string& body) { return readWith(facetReadTriangles, facetPolyListFree, body); }
Read readQuads(const std::string& body) { return readWith(facetReadQuads, facetQuadPolyListFree, body); }

using Polys = std::vector<std::string>;

// A polyhedron around the given points and face records.
std::string poly(const std::string& inside) { return "oPolyhedron[p]()\n{\n" + inside + "\n}\n"; }

// A coordinate is a sign character followed by digits, and three of them make a point, numbered
// from 1 within the body. In a V body the fields come in pairs of set and point, and an empty
// field repeats the last value: 1/1//2//3 means 1/1, 1/2, 1/3.
TEST(Facet3df, DigitCodeAndPointBodies) {
  struct Case {
    const char* what;
    std::string body;
    Polys expected;
  };
  // Without settings the base is 10 although the table has more digits, so A is 10 and +150 is
  // 150. Base 99 falls back to the table length: +10 becomes 72. Base 2 turns +101 into 5. With a
  // table of 16 characters and no base, +10 is 16, and G, which is not in it, counts as 0. The
  // scale divides, so 150 at scale 100 is 1.5. Increment adds each triple to the point before: (1
  // 1 1), (2 2 2), then +1+0+0 gives (3 2 2). Only the sign position is skipped, so 123 reads as
  // 23.
  const Case cases[] = {
      {"default code", poly("mP[1](+1+2+3 -4-5-6 +7+8+9) mV(1/1//2//3)"), {"p: (1 2 3) (-4 -5 -6) (7 8 9)"}},
      {"star is zero", poly("mP[1](+1*-3 +1+0+0 +0+1+0) mV(1/1//2//3)"), {"p: (1 0 -3) (1 0 0) (0 1 0)"}},
      {"first character is the sign", poly("mP[1](123 -12 a45 +1+0+0 +0+1+0) mV(1/1//2//3)"),
       {"p: (23 -12 45) (1 0 0) (0 1 0)"}},
      {"letters are digits", poly("mP[1](+A+z-~ +1+0+0 +0+1+0) mV(1/1//2//3)"), {"p: (10 61 -71) (1 0 0) (0 1 0)"}},
      {"increment", "vincrement(TRUE)\n" + poly("mP[1](+1+1+1 +1+1+1 +1+0+0) mV(1/1//2//3)"),
       {"p: (1 1 1) (2 2 2) (3 2 2)"}},
      {"increment off", "vincrement(yes)\n" + poly("mP[1](+1+1+1 +1+1+1 +1+0+0) mV(1/1//2//3)"),
       {"p: (1 1 1) (1 1 1) (1 0 0)"}},
      {"scale", "vscale(100)\n" + poly("mP[1](+150+0+0 +1+0+0 +0+1+0) mV(1/1//2//3)"),
       {"p: (1.5 0 0) (0.01 0 0) (0 0.01 0)"}},
      {"tiny scale ignored", "vscale(1e-12)\n" + poly("mP[1](+150+0+0 +1+0+0 +0+1+0) mV(1/1//2//3)"),
       {"p: (150 0 0) (1 0 0) (0 1 0)"}},
      {"base", "vbase(2)\n" + poly("mP[1](+101+11+1 +1+0+0 +0+1+0) mV(1/1//2//3)"), {"p: (5 3 1) (1 0 0) (0 1 0)"}},
      {"base beyond the table", "vbase(99)\n" + poly("mP[1](+10+0+0 +1+0+0 +0+1+0) mV(1/1//2//3)"),
       {"p: (72 0 0) (1 0 0) (0 1 0)"}},
      // a table without "base" takes its own length as base
      {"table sets the base", "vchrTab(0123456789ABCDEF)\n" + poly("mP[1](+10+F+G +1+0+0 +0+1+0) mV(1/1//2//3)"),
       {"p: (16 15 0) (1 0 0) (0 1 0)"}},
      {"table and base", "vchrTab(0123456789ABCDEF)\nvbase(10)\n" + poly("mP[1](+10+F+1 +1+0+0 +0+1+0) mV(1/1//2//3)"),
       {"p: (10 15 1) (1 0 0) (0 1 0)"}},
      {"settings change between methods",
       poly("mP[1](+1+0+0) vscale(2) mP[2](+4+0+0 +0+4+0) mV(1/1/2/1//2)"), {"p: (1 0 0) (2 0 0) (0 2 0)"}},
      {"incomplete triple dropped", poly("mP[1](+1+0+0 +0+1+0 +0+0+1 +9+9) mV(1/1//2//3)"),
       {"p: (1 0 0) (0 1 0) (0 0 1)"}},
      {"blanks of all kinds", poly("mP[1]( +1\t+0\n+0\r\n+0 +1 +0 +0+0  +1 ) mV(1/1//2//3)"),
       {"p: (1 0 0) (0 1 0) (0 0 1)"}},
  };
  // The rows run one after another in one process, so a setting that survived a read would show in
  // the next row: the row after "scale" expects 150 again, not 1.5.
  for (const Case& c : cases) {
    Read r = readTriangles(c.body);
    EXPECT_EQ(r.result, kFacetReadOk) << c.what;
    EXPECT_EQ(r.polys, c.expected) << c.what;
  }
}

// Points given inside a polyhedron serve only the faces in its scope, and points given outside
// serve only faces outside. A face after a closed scope is added to the polyhedron read last; with
// none read yet, the read fails. Points of a set are stored only while the set's own scope is
// open.
TEST(Facet3df, FacesScopesAndPolyhedra) {
  const std::string square = "mP[1](+0+0+0 +1+0+0 +1+1+0 +0+1+0)";
  // In object form a point takes the coordinates it leaves out from the point before: after (1 2
  // 3), x[4] gives (4 2 3), and y[7/8] z[] then gives (4 7 3), with the part after the slash
  // ignored. Face corners carry over likewise: vx[0/0] vx[/1] vx[] vx[/2] means 0/0, 0/1, 0/1
  // again and 0/2, and the repeat is not counted.
  struct Case {
    const char* what;
    std::string body;
    int result;
    Polys expected;
  };
  // Four corners 1 2 3 4 become the triangles 1 2 3 and 3 4 1. A face with fewer than three
  // distinct corners is skipped and the read goes on, but an undefined point or set, or a fifth
  // distinct corner, ends it with kFacetReadFailed. The polyhedron begun before the failure is
  // still handed out, which is why failing rows expect "p:" and not an empty list.
  const Case cases[] = {
      {"four corners split", poly(square + " mV(1/1//2//3//4)"), kFacetReadOk,
       {"p: (0 0 0) (1 0 0) (1 1 0) | (1 1 0) (0 1 0) (0 0 0)"}},
      {"two distinct corners ignored", poly(square + " mV(1/1//2//1)"), kFacetReadOk, {"p:"}},
      {"repeated corners not counted", poly(square + " mV(1/1//2//2//3//1)"), kFacetReadOk,
       {"p: (0 0 0) (1 0 0) (1 1 0)"}},
      {"odd last field dropped", poly(square + " mV(1/1//2//3/1)"), kFacetReadOk, {"p: (0 0 0) (1 0 0) (1 1 0)"}},
      {"blanks inside fields ignored", poly(square + " mV( 1 / 1 /  / 2 / / 3 )"), kFacetReadOk,
       {"p: (0 0 0) (1 0 0) (1 1 0)"}},
      {"undefined point stops", poly(square + " mV(1/1//2//9)"), kFacetReadFailed, {"p:"}},
      {"undefined set stops", poly(square + " mV(2/1//2//3)"), kFacetReadFailed, {"p:"}},
      {"five corners stop", poly("mP[1](+0+0+0 +1+0+0 +1+1+0 +0+1+0 +0+0+1) mV(1/1//2//3//4//5)"), kFacetReadFailed,
       {"p:"}},
      {"face before any polyhedron", square + " mV(1/1//2//3)", kFacetReadFailed, {}},
      {"points stay in their polyhedron", poly(square) + "oPolyhedron[q]()\n{ mV(1/1//2//3) }", kFacetReadFailed,
       {"q:", "p:"}},
      {"inside a polyhedron only its own points count", square + poly("mV(1/1//2//3)"), kFacetReadFailed, {"p:"}},
      {"global points serve faces outside the scopes", square + "oPolyhedron[p]()\n{ }\nmV(1/1//2//3)", kFacetReadOk,
       {"p: (0 0 0) (1 0 0) (1 1 0)"}},
      {"faces after the scope go to the last polyhedron",
       square + "oPolyhedron[a]()\n{ }\nmV(1/1//2//3)\noPolyhedron[b](nFace[4])\n{ }\nmV(1/2//3//4)", kFacetReadOk,
       {"b: (1 0 0) (1 1 0) (0 1 0)", "a: (0 0 0) (1 0 0) (1 1 0)"}},
      {"unnamed polyhedra are numbered", square + "oPolyhedron() { } mV(1/1//2//3) oPolyhedron[]() { }", kFacetReadOk,
       {"2:", "1: (0 0 0) (1 0 0) (1 1 0)"}},
      {"plain points in a set",
       poly("oPset[3]() { oP[1](x[1] y[2] z[3]) oP[2](x[4]) oP[3](y[7/8] z[]) }\n"
            "oFace(vx[3/1] vx[/2] vx[/3])"),
       kFacetReadOk, {"p: (1 2 3) (4 2 3) (4 7 3)"}},
      {"points after the set's scope are not stored",
       poly("oPset[3]() { oP[1](x[1] y[2] z[3]) oP[2](x[4]) } oP[3](y[7])\noFace(vx[3/1] vx[/2] vx[/3])"),
       kFacetReadFailed, {"p:"}},
      {"points outside any scope are not stored",
       "oPset[3]()\noP[1](x[1]) oP[2](x[2]) oP[3](x[3])\n" + poly("oFace(vx[3/1] vx[3/2] vx[3/3])"),
       kFacetReadFailed, {"p:"}},
      {"face objects repeat empty fields",
       poly("oPset[0]() { oP[0](x[0] y[0] z[0]) oP[1](x[1]) oP[2](y[1]) }\noFace(vx[0/0] vx[/1] vx[] vx[/2])"),
       kFacetReadOk, {"p: (0 0 0) (1 0 0) (1 1 0)"}},
      {"set 0; methods start at point 1", poly("mP[0](+5+5+5) mP[2](+1+0+0 +0+1+0) mV(0/1/2/1//2)"), kFacetReadOk,
       {"p: (5 5 5) (1 0 0) (0 1 0)"}},
      {"point 0 never given reads as zero", poly("mP[0](+5+5+5) mP[2](+1+0+0 +0+1+0) mV(0/0/2/1//2)"), kFacetReadOk,
       {"p: (0 0 0) (1 0 0) (0 1 0)"}},
      {"huge face count only reserves", "oPolyhedron[p](nFace[99999999999])\n{" + square + " mV(1/1//2//3) }",
       kFacetReadOk, {"p: (0 0 0) (1 0 0) (1 1 0)"}},
      {"negative face count", "oPolyhedron[p](nFace[-5])\n{" + square + " mV(1/1//2//3) }", kFacetReadOk,
       {"p: (0 0 0) (1 0 0) (1 1 0)"}},
      {"other records ignored", poly(square + " vcolor(red) oColour(r[1]) mX(y) mV(1/1//2//3)"), kFacetReadOk,
       {"p: (0 0 0) (1 0 0) (1 1 0)"}},
      {"unbalanced close ignored", "}\n" + poly(square + " mV(1/1//2//3)"), kFacetReadOk,
       {"p: (0 0 0) (1 0 0) (1 1 0)"}},
  };
  for (const Case& c : cases) {
    Read r = readTriangles(c.body);
    EXPECT_EQ(r.result, c.result) << c.what;
    EXPECT_EQ(r.polys, c.expected) << c.what;
  }
}

TEST(Facet3df, BadIndicesSettingsAndTokensStopTheRead) {
  const std::string square = "mP[1](+0+0+0 +1+0+0 +1+1+0 +0+1+0)";
  // One sign and 83 digits make 84 characters, one more than a token may have. The accepted row
  // cuts this to 83 characters, sign included.
  const std::string longToken = "+" + std::string(83, '1');
  // 80 characters, one too many for a field. The accepted row has 78 zeros and a 1, which is 79
  // characters and still means point 1.
  const std::string longField = std::string(80, '1');
  struct Case {
    const char* what;
    std::string body;
    int result;
  };
  // kFacetReadFailed stands for content that is refused, kFacetReadBroken for text that is
  // malformed or ends inside a record or an open scope. The broken end wins over other faults: the
  // cut face body names the undefined point 5, and the cut point body holds a token of 5000
  // digits, yet both give kFacetReadBroken. In the alphabet row the doubled backslash puts the
  // characters \200 into the file, octal for 128 and so one past the 7-bit range.
  const Case cases[] = {
      {"negative point id", poly("oPset[1]() { oP[-5](x[1]) }"), kFacetReadFailed},
      {"negative face corner", poly("oPset[1]() { oP[1](x[1]) } oFace(vx[-1/-1] vx[1/1] vx[1/2])"), kFacetReadFailed},
      {"negative set of a Pset", poly("oPset[-1]() { }"), kFacetReadFailed},
      {"set of a P method", poly("mP[-1](+1+1+1)"), kFacetReadFailed},
      {"non-numeric set", poly("oPset[a1]() { }"), kFacetReadFailed},
      {"non-numeric corner", poly(square + " oFace(vx[1/x] vx[1/2] vx[1/3])"), kFacetReadFailed},
      {"malformed coordinate", poly("oPset[1]() { oP[1](x[abc]) }"), kFacetReadFailed},
      {"huge point number", poly("mP[1](+0+0+0 +1+0+0) oPset[1]() { oP[2000000000](x[1]) } mV(1/1//2//2000000000)"),
       kFacetReadFailed},
      {"huge corner number", poly(square + " mV(1/1//2//~~~~~~~~~~~~~~~~~~~~~~~~~)"), kFacetReadFailed},
      {"alphabet too long", "vchrTab(" + std::string(73, 'a') + ")\n" + poly(square + " mV(1/1//2//3)"),
       kFacetReadFailed},
      {"alphabet beyond 7 bits", "vchrTab(01\\200)\n" + poly(square + " mV(1/1//2//3)"), kFacetReadFailed},
      {"alphabet of 72 is fine", "vchrTab(" + std::string(kFacetDefaultAlphabet) + ")\n" + poly(square + " mV(1/1//2//3)"),
       kFacetReadOk},
      {"token too long", poly("mP[1](" + longToken + "+0+0)"), kFacetReadFailed},
      {"token of 83 is fine", poly("mP[1](" + longToken.substr(0, 83) + "+0+0)"), kFacetReadOk},
      {"field too long", poly(square + " mV(" + longField + "/1//2//3)"), kFacetReadFailed},
      {"field of 79 is fine", poly(square + " mV(1/" + std::string(78, '0') + "1//2//3)"), kFacetReadOk},
      {"truncated file", poly(square) + "oPolyhedron[q](nFace[1]", kFacetReadBroken},
      // the end of the file inside a method body is a broken file too, never a
      // face with corners missing or points missing
      {"cut inside a face body", "oPolyhedron[p]()\n{\n" + square + "\nmV(1/1//2//3//4", kFacetReadBroken},
      {"cut after a field of a face body", "oPolyhedron[p]()\n{\n" + square + "\nmV(1/4//1//5//", kFacetReadBroken},
      {"cut inside a point body", "oPolyhedron[p]()\n{\nmP[1](+0+0+0 +1+0+0 +1+1", kFacetReadBroken},
      {"cut inside a long point body",
       "oPolyhedron[p]()\n{\nmP[1](" + std::string(5000, '1'), kFacetReadBroken},
      // or between two records while a scope is open: faces may be missing
      {"cut between faces of a polyhedron", "oPolyhedron[p]()\n{\n" + square + "\nmV(1/1//2//3)\n", kFacetReadBroken},
      {"cut inside a set's scope", poly("") + "{ oPset[1]() { oP[1](x[1])\n", kFacetReadBroken},
      // numbers that are not finite stop the read
      {"NaN coordinate", poly("oPset[1]() { oP[1](x[nan] y[0] z[0]) }"), kFacetReadFailed},
      {"infinite coordinate", poly("oPset[1]() { oP[1](x[0] y[-inf] z[0]) }"), kFacetReadFailed},
      {"coordinate beyond double", poly("oPset[1]() { oP[1](z[1e999/2]) }"), kFacetReadFailed},
      {"infinite scale", "vscale(inf)\n" + poly(square + " mV(1/1//2//3)"), kFacetReadFailed},
      {"NaN scale", "vscale(nan)\n" + poly(square + " mV(1/1//2//3)"), kFacetReadFailed},
      {"syntax error", poly(square + " mV(1/1//2//3)") + "o(", kFacetReadBroken},
  };
  for (const Case& c : cases) {
    Read r = readTriangles(c.body);
    EXPECT_EQ(r.result, c.result) << c.what;
  }
  // what was read before a failure is handed out
  Read r = readTriangles(poly(square + " mV(1/1//2//3)") + "oP(");
  EXPECT_EQ(r.result, kFacetReadBroken);
  // The face stands although the record after its polyhedron is malformed; a reader that dropped
  // the list on an error would fail here.
  EXPECT_EQ(r.polys, (Polys{"p: (0 0 0) (1 0 0) (1 1 0)"}));
  // and a missing file or a rejected header
  FacetPolyhedron* list = reinterpret_cast<FacetPolyhedron*>(1);
  EXPECT_EQ(facetReadTriangles("/nonexistent/x.3df", &list), kFacetReadFailed);
  // The pointer was preset to a non-null value, so this shows that the reader itself sets the list
  // to null when the file cannot be opened.
  EXPECT_EQ(list, nullptr);
}

TEST(Facet3df, LongBodies) {
  // more than the record reader holds: the P method reads its body from the file
  std::string body;
  // The x of each point equals its number, so picking points 1, 600 and 1200 shows a point lost or
  // read twice anywhere before them.
  for (int k = 1; k <= 1200; ++k) body += "+" + std::to_string(k) + "+0+0 ";
  Read r = readTriangles(poly("mP[1](" + body + ")\nmV(1/1//600//1200)"));
  EXPECT_EQ(r.result, kFacetReadOk);
  EXPECT_EQ(r.polys, (Polys{"p: (1 0 0) (600 0 0) (1200 0 0)"}));
  // a face body too long to hold stops the read instead of losing the face,
  // in both readers; the faces before it are handed out
  std::string corners = "1/1";
  // The body grows to 3 + 1500 * 6 = 9003 characters but names only three distinct points, so it
  // is refused for its length and not by the limit of four corners.
  for (int k = 0; k < 1500; ++k) corners += "//2//3";
  const std::string longFace = poly("mP[1](+0+0+0 +1+0+0 +1+1+0) mV(1/1//2//3) mV(" + corners + ") mV(1/2//3//1)");
  r = readTriangles(longFace);
  EXPECT_EQ(r.result, kFacetReadFailed);
  EXPECT_EQ(r.polys, (Polys{"p: (0 0 0) (1 0 0) (1 1 0)"}));
  EXPECT_EQ(readQuads(longFace).result, kFacetReadFailed);
}

// Megabytes of "{": the scopes past the 16-bit depth store nothing (each used
// to store two variables, some 8 allocations and 200 bytes per "{"), the
// file's scopes stay in step, and what follows them loads. The allocation
// budget is what 65535 real scopes need with room to spare.
TEST(Facet3df, MegabytesOfOpeningBracesHoldNoMemory) {
  // several times the depth limit either way
  const size_t n = static_cast<size_t>(testSize(2L << 20, 256L << 10));
  std::string body(n, '{');
  // As many closing as opening braces bring the reader back to the outermost level. If skipped
  // scopes were not counted, one could be left open at the end of the file, and the result would
  // be kFacetReadBroken.
  body += std::string(n, '}');
  body += poly("mP[1](+0+0+0 +1+0+0 +1+1+0) mV(1/1//2//3)");
  struct Unlimit {
    ~Unlimit() { memTestFailAfter(-1); }
  } unlimit;
  // This allows about 30 allocations for each of 65535 scopes. Eight for every brace would exceed
  // it even at the smaller size: 262144 * 8 is about 2.1 million.
  memTestFailAfter(2000000);
  Read r = readTriangles(body);
  memTestFailAfter(-1);
  EXPECT_EQ(r.result, kFacetReadOk);
  EXPECT_EQ(r.polys, (Polys{"p: (0 0 0) (1 0 0) (1 1 0)"}));
}

// A face with four corners stays one face here instead of being split. One with three corners
// repeats its third as the fourth, and one with two distinct corners is skipped as in the triangle
// reader.
TEST(Facet3df, QuadReader) {
  const std::string square = "mP[1](+0+0+0 +1+0+0 +1+1+0 +0+1+0)";
  Read r = readQuads(poly(square + " mV(1/1//2//3//4) mV(1/1//2//3) mV(1/1//2//1)"));
  EXPECT_EQ(r.result, kFacetReadOk);
  EXPECT_EQ(r.polys, (Polys{"p: f0 (0 0 0) (1 0 0) (1 1 0) (0 1 0) | f0 (0 0 0) (1 0 0) (1 1 0) (1 1 0)"}));
  // Corners 1 and 2 come twice and do not count again; point 5 is the fifth distinct corner and
  // stops the read.
  r = readQuads(poly("mP[1](+0+0+0 +1+0+0 +1+1+0 +0+1+0 +0+0+1) mV(1/1//2//3//4//1//2//5)"));
  EXPECT_EQ(r.result, kFacetReadFailed);
}

// Drops faces with a corner above z = 0.5.
int keepLow(int n, const double*, const double*, const double* zs) {
  // The result 0 drops the face and 1 keeps it. Only the z values matter here, so the x and y
  // arrays stay unnamed.
  for (int k = 0; k < n; ++k)
    if (zs[k] > 0.5) return 0;
  return 1;
}

TEST(Facet3df, FaceFilters) {
  const std::string body = poly("mP[1](+0+0+0 +1+0+0 +1+1+0 +0+0+1) mV(1/1//2//3) mV(1/1//2//4)");
  facetQuadFilterSet(keepLow);
  Read q = readQuads(body);
  Read t = readTriangles(body);  // the triangle reader has its own slot
  // Cleared before the checks, since the filter would otherwise apply to later quad reads too.
  facetQuadFilterClear();
  EXPECT_EQ(q.polys, (Polys{"p: f0 (0 0 0) (1 0 0) (1 1 0) (1 1 0)"}));
  EXPECT_EQ(t.polys.size(), 1u);
  // The separator shows that the triangle reader kept both faces while the quad filter was set.
  // The second face has point 4 at z = 1 and would have been dropped.
  EXPECT_EQ(t.polys[0].find('|') != std::string::npos, true);
  // The triangle filter is set by writing through the pointer returned here, and a null in the
  // slot means no filter.
  FacetFaceFilter* slot = facetTriangleFilterGet();
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, nullptr);
  *slot = keepLow;
  t = readTriangles(body);
  *slot = nullptr;
  EXPECT_EQ(t.polys, (Polys{"p: (0 0 0) (1 0 0) (1 1 0)"}));
  EXPECT_EQ(readQuads(body).polys.size(), 1u);
}

TEST(Facet3df, OutOfMemoryNeverCrashesOrLeaks) {
  TempDir dir;
  std::string path = dir.write("m.3df", kHeader + poly("mP[1](+0+0+0 +1+0+0 +1+1+0 +0+1+0) mV(1/1//2//3//4)"));
  CwdGuard cwd(dir.path());
  bool sawFull = false;
  // Round n lets n allocations succeed before they fail, so each round gets one step further into
  // the read. The loop ends once a read gets through whole; the bound of 200 keeps it finite if
  // that does not happen.
  for (long n = 0; n < 200 && !sawFull; ++n) {
    FacetPolyhedron* list = nullptr;
    memTestFailAfter(n);
    int rc = facetReadTriangles(path.c_str(), &list);
    memTestFailAfter(-1);
    // A good result code alone is not enough: the square must have given both of its triangles.
    if (rc == kFacetReadOk && list && list->faceCount == 2) sawFull = true;
    EXPECT_TRUE(rc == kFacetReadOk || rc == kFacetReadNoReader || rc == kFacetReadFailed || rc == kFacetReadBroken);
    // Released in every round, because a read that ran out of memory may still hand out a partial
    // list.
    facetPolyListFree(list);
  }
  EXPECT_TRUE(sawFull);
}

TEST(FacetPointSets, GrowthBudgetAndLookups) {
  FacetPointSets s;
  // With a budget of 0 none of the growth below is refused, though one set reaches 4160 points.
  facetPointSetsInit(&s, 0);
  double x, y, z;
  EXPECT_EQ(facetPointSetsGet(&s, 0, 0, &x, &y, &z), 0);
  EXPECT_EQ(facetPointSetsPut(&s, 2, 5, 1, 2, 3), 1);
  EXPECT_EQ(s.slots, 16);
  EXPECT_EQ(s.highest, 2);
  EXPECT_EQ(s.sets[2].capacity, 16);
  EXPECT_EQ(facetPointSetsGet(&s, 2, 5, &x, &y, &z), 1);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(z, 3);
  EXPECT_EQ(facetPointSetsGet(&s, 2, 3, &x, &y, &z), 1);  // never given: zero
  EXPECT_EQ(x, 0);
  // Point 6 lies inside the allocated 16 but past the highest point given, so it counts as
  // undefined; point 3 lies below it and reads as zero.
  EXPECT_EQ(facetPointSetsGet(&s, 2, 6, &x, &y, &z), 0);
  EXPECT_EQ(facetPointSetsGet(&s, 1, 0, &x, &y, &z), 0);  // no storage
  EXPECT_EQ(facetPointSetsGet(&s, 3, 0, &x, &y, &z), 0);
  EXPECT_EQ(facetPointSetsGet(&s, -1, 0, &x, &y, &z), 0);
  EXPECT_EQ(facetPointSetsPut(&s, -1, 0, 0, 0, 0), 0);
  EXPECT_EQ(facetPointSetsPut(&s, 0, -1, 0, 0, 0), 0);
  // steps of 16 below 64, 64 below 256, 256 below 2048, then 2048
  struct Step {
    int point;
    int capacity;
  };
  // Each growth starts from the capacity the one before left, so the order matters: 16 goes to 64
  // in steps of 16, 64 to 128 in one step of 64, 128 to 320 in steps of 64, 320 to 2112 in steps
  // of 256, and 2112 to 4160 in one step of 2048.
  for (Step st : {Step{63, 64}, Step{64, 128}, Step{300, 320}, Step{2100, 2112}, Step{2112, 4160}}) {
    EXPECT_EQ(facetPointSetsPut(&s, 2, st.point, 7, 7, 7), 1);
    EXPECT_EQ(s.sets[2].capacity, st.capacity) << st.point;
  }
  EXPECT_EQ(facetPointSetsPut(&s, 17, 0, 0, 0, 0), 1);
  EXPECT_EQ(s.slots, 32);
  facetPointSetsClear(&s);
  EXPECT_EQ(s.slots, 0);

  // Slots and point capacities draw on one budget: 16 + 16 = 32, 64 more make 96, and another 16
  // would make 112, over the 100 allowed.
  facetPointSetsInit(&s, 100);
  EXPECT_EQ(facetPointSetsPut(&s, 0, 10, 1, 1, 1), 1);   // 16 slots + 16 points
  EXPECT_EQ(facetPointSetsPut(&s, 1, 60, 1, 1, 1), 1);   // + 64
  EXPECT_EQ(facetPointSetsPut(&s, 2, 10, 1, 1, 1), 0);   // + 16 is over the budget
  EXPECT_EQ(facetPointSetsPut(&s, 0, 15, 1, 1, 1), 1);   // no growth needed
  facetPointSetsClear(&s);
}

TEST(Facet3df, FifosDevicesAndDirectoriesAreMissingFiles) {
  TempDir dir;
  // Opening a FIFO for reading can block until a writer appears, so a reader that does not check
  // the file type first could hang here.
  testsupport::Watchdog watchdog;
  for (const std::string& name : testsupport::specialFiles(dir)) {
    FacetPolyhedron* polys = nullptr;
    EXPECT_EQ(facetReadTriangles(name.c_str(), &polys), kFacetReadFailed) << name;
    EXPECT_EQ(polys, nullptr);
  }
}

}  // namespace

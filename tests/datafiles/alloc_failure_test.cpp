// Every geometry file reader driven through the allocation-failure seam: the
// 1st, 2nd, ... allocation is refused in turn until a read needs no refusal.
// Each refused read must end with the reader's failure result and leave
// nothing half-built reachable (the sanitizer builds catch leaks); a read
// that still succeeds must give the complete result.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "datafiles/facet_3df.h"
#include "datafiles/facet_bin.h"
#include "datafiles/facet_mesh.h"
#include "datafiles/kbx_reader.h"
#include "datafiles/kbx_surface.h"
#include "datafiles/stl.h"
#include "framework/mem.h"
#include "support/alloc_steps.h"
#include "support/facet_files.h"
#include "support/kbx_surface_writer.h"
#include "support/temp_dir.h"

using testsupport::AllocationSteps;
using testsupport::stepAllocationFailures;
using testsupport::TempDir;

namespace {

std::string dataPath(const char* name) { return std::string(KB_TEST_DATA_DIR) + "/datafiles/" + name; }

const std::string kHeader =
    "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\nTitle\nSubtitle\n";

// ---- the kbx reader with its handlers -------------------------------------

// What the handlers saw: each record with the variables the table held then
// (read from the table itself, which allocates nothing).
struct Transcript {
  std::vector<std::string> lines;
};

std::string tableText(const KbxVarTable* vars) {
  std::string s = "depth " + std::to_string(vars->depth) + ":";
  for (const KbxVarEntry* e = vars->variables; e; e = e->next)
    s += " " + std::string(e->name) + "=" + (e->value ? e->value : "<null>");
  return s;
}

std::string recordText(const KbxRecord* r) {
  std::string s(1, static_cast<char>(r->kind));
  s += std::string(" ") + (r->name ? r->name : "<null>") + "[" + (r->text ? r->text : "<null>") + "]";
  for (const KbxParam* p = r->params; p; p = p->next)
    s += std::string(" ") + (p->name ? p->name : "") + "=" + (p->value ? p->value : "<null>");
  return s;
}

int onObject(KbxRecord* r, KbxVarTable* vars, void* user) {
  static_cast<Transcript*>(user)->lines.push_back(recordText(r) + " | " + tableText(vars));
  return 1;
}

int onMethod(KbxRecord* r, KbxVarTable* vars, void* user) {
  std::string s = recordText(r);
  if (!r->params && r->bodyStream) {
    long n = 0;
    for (int c; (c = std::fgetc(r->bodyStream)) != EOF && c != ')';) ++n;
    s += " long body of " + std::to_string(n);
  }
  static_cast<Transcript*>(user)->lines.push_back(s + " | " + tableText(vars));
  return 1;
}

Transcript* headerTranscript = nullptr;
int onHeader(KbxHeader* h) {
  headerTranscript->lines.push_back(std::string("header ") + (h->title ? h->title : "<null>") + " / " +
                                    (h->subtitle ? h->subtitle : "<none>"));
  return 1;
}

struct ReaderRun {
  Transcript transcript;
  int result = 0;
  bool made = false;  // the reader and its handlers were set up
};

ReaderRun runReader(const std::string& path) {
  ReaderRun run;
  headerTranscript = &run.transcript;
  KbxReader* reader = kbxReaderCreate(&run.transcript, nullptr, nullptr, nullptr);
  run.made = reader && kbxReaderOnObject(reader, "P", onObject) && kbxReaderOnObject(reader, "Face", onObject) &&
             kbxReaderOnMethod(reader, "M", onMethod);
  if (run.made) run.result = kbxReaderRun(path.c_str(), reader, onHeader);
  kbxReaderFree(reader);
  return run;
}

TEST(AllocationFailure, KbxReaderWithItsHandlers) {
  TempDir dir;
  testsupport::CwdGuard cwd(dir.path());  // the side file goes here
  const std::string longBody(5000, 'b');
  const std::string path = dir.write(
      "r.kbx", kHeader +
                   "vunit(mm)\n"
                   "oP(x[1/2] y[3] t[ a b ])\n"
                   "{\n  vunit(inch) vlocal(yes)\n  oP[7](x[4])\n  { oFace(vx[1/1] vx[1/2]) }\n  mM(short body)\n}\n"
                   "oP(z[5])\n"
                   "mM[9](" + longBody + ")\n"
                   "oFace()\n");
  const ReaderRun full = runReader(path);
  ASSERT_EQ(full.result, 1);
  // Worked out by hand from the scoping rules: a scope's close restores the
  // values its variables had and forgets those first set inside it; the
  // counter variables are written when a scope opens.
  const std::vector<std::string> expected = {
      "header Title / Subtitle",
      "o P[1] x=1/2 y=3 t= a b  | depth 1: unit=mm methodCounter=1 objectCounter=1",
      "o P[7] x=4 | depth 2: local=yes unit=inch methodCounter=1 objectCounter=1",
      "o Face[1] vx=1/1 vx=1/2 | depth 3: local=yes unit=inch methodCounter=1 objectCounter=1",
      "m M[1] =short body | depth 2: local=yes unit=inch methodCounter=1 objectCounter=2",
      "o P[2] z=5 | depth 1: unit=mm methodCounter=1 objectCounter=2",
      "m M[9] long body of 5000 | depth 1: unit=mm methodCounter=1 objectCounter=2",
      "o Face[3] | depth 1: unit=mm methodCounter=1 objectCounter=2",
  };
  EXPECT_EQ(full.transcript.lines, expected);

  ReaderRun run;
  long withoutSubtitle = 0;
  const AllocationSteps steps = stepAllocationFailures(
      [&] {
        run = runReader(path);
        return run.made && run.result == 1;
      },
      [&](bool ok, bool refused, long n) {
        if (!ok) {
          // Out of memory in the header rejects the file (0); anywhere later
          // the read fails as out of memory.
          if (run.made) {
            EXPECT_TRUE(run.result == 0 || run.result == -kKbxErrMemory) << n << " " << run.result;
          }
          return;
        }
        std::vector<std::string> lines = run.transcript.lines;
        if (refused && !lines.empty() && lines[0] == "header Title / <none>") {
          ++withoutSubtitle;  // a subtitle that cannot be stored is left out
          lines[0] = "header Title / Subtitle";
        }
        EXPECT_EQ(lines, full.transcript.lines) << n;
      });
  // Other reads may succeed too (an index that could not grow is replaced by
  // walks), but each of them gave the whole transcript.
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 20);
  EXPECT_LE(withoutSubtitle, 1);
}

// ---- .3df polyhedra and their meshes --------------------------------------

std::string polyText(const FacetPolyhedron* list) {
  std::string s;
  for (const FacetPolyhedron* p = list; p; p = p->next) {
    s += std::string(p->name ? p->name : "<none>") + ":";
    for (int32_t k = 0; k < p->faceCount; ++k)
      for (const Vec3& c : p->faces[k].p)
        s += " " + std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.z);
    s += ";";
  }
  return s;
}

std::string quadText(const FacetQuadPolyhedron* list) {
  std::string s;
  for (const FacetQuadPolyhedron* p = list; p; p = p->next) {
    s += std::string(p->name ? p->name : "<none>") + ":";
    for (int32_t k = 0; k < p->faceCount; ++k)
      for (int c = 0; c < 4; ++c) {
        const Vec3 v = quadFacetCorner(p->faces[k], c);
        s += " " + std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z);
      }
    s += ";";
  }
  return s;
}

TEST(AllocationFailure, Facet3dfReaders) {
  // Besides the cubes, points that are given one by one, far apart, in two
  // sets, none at the origin (where a point that was never stored would read).
  TempDir dir;
  const std::string scattered = dir.write(
      "scattered.3df", kHeader +
                           "oPolyhedron[s](nFace[2])\n{\n"
                           "  oPset[1]() { oP[1](x[1] y[2] z[3]) oP[20](x[4] y[5] z[6]) oP[40](x[7] y[8] z[9]) }\n"
                           "  oPset[3]() { oP[2](x[-1] y[-2] z[-3]) oP[70](x[-4] y[-5] z[-6]) }\n"
                           "  oFace(vx[1/1] vx[1/20] vx[1/40])\n  oFace(vx[3/2] vx[3/70] vx[1/40] vx[1/1])\n}\n");
  for (const std::string& path : {dataPath("cube_plain.3df"), dataPath("cube_coded.3df"), dataPath("cube_hex.3df"),
                                  scattered}) {
    SCOPED_TRACE(path);
    const bool isCube = path != scattered;
    FacetPolyhedron* tris = nullptr;
    ASSERT_EQ(facetReadTriangles(path.c_str(), &tris), kFacetReadOk);
    const std::string fullTris = polyText(tris);
    int32_t triangles = 0;
    for (const FacetPolyhedron* p = tris; p; p = p->next) triangles += p->faceCount;
    EXPECT_EQ(triangles, isCube ? 12 : 3);  // six four-cornered faces; a triangle and a quad
    facetPolyListFree(tris);
    FacetQuadPolyhedron* quads = nullptr;
    ASSERT_EQ(facetReadQuads(path.c_str(), &quads), kFacetReadOk);
    const std::string fullQuads = quadText(quads);
    EXPECT_EQ(quads->faceCount, isCube ? 6 : 2);
    facetQuadPolyListFree(quads);

    int rc = 0;
    // Reservations that fail (the first face's size hint, the shrink at the
    // end) cost nothing but speed: such a read succeeds completely.
    AllocationSteps steps = stepAllocationFailures(
        [&] {
          tris = nullptr;
          rc = facetReadTriangles(path.c_str(), &tris);
          return rc == kFacetReadOk;
        },
        [&](bool ok, bool, long n) {
          if (ok)
            EXPECT_EQ(polyText(tris), fullTris) << n;
          else
            EXPECT_TRUE(rc == kFacetReadFailed || rc == kFacetReadNoReader) << n << " " << rc;
          facetPolyListFree(tris);  // what was read so far is handed out and freed
        });
    EXPECT_TRUE(steps.finished);
    EXPECT_GT(steps.refused, 10);
    steps = stepAllocationFailures(
        [&] {
          quads = nullptr;
          rc = facetReadQuads(path.c_str(), &quads);
          return rc == kFacetReadOk;
        },
        [&](bool ok, bool, long n) {
          if (ok)
            EXPECT_EQ(quadText(quads), fullQuads) << n;
          else
            EXPECT_TRUE(rc == kFacetReadFailed || rc == kFacetReadNoReader) << n << " " << rc;
          facetQuadPolyListFree(quads);
        });
    EXPECT_TRUE(steps.finished);
    EXPECT_GT(steps.refused, 10);
  }
}

TEST(AllocationFailure, FacetMeshLoadersReturnAllOrNothing) {
  const std::string path = dataPath("cube_plain.3df");
  FacetMeshNode* tri = nullptr;
  AllocationSteps steps = stepAllocationFailures(
      [&] { return (tri = facetLoadTriangleMesh(path.c_str(), "cube", 3)) != nullptr; },
      [&](bool ok, bool, long n) {
        if (ok) {
          EXPECT_EQ(tri->mesh->count, 12) << n;
          EXPECT_NE(tri->elemBoxMin, nullptr);
          EXPECT_STREQ(tri->name, "cube");
        }
        facetMeshListFree(tri);
      });
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 10);
  FacetQuadMeshNode* quad = nullptr;
  steps = stepAllocationFailures(
      [&] { return (quad = facetLoadQuadMesh(path.c_str(), "cube", 4, 1)) != nullptr; },
      [&](bool ok, bool, long n) {
        if (ok) {
          EXPECT_EQ(quad->mesh->count, 6) << n;
          EXPECT_NE(quad->diagMin, nullptr);
          EXPECT_NE(quad->diagMax, nullptr);
        }
        facetQuadMeshListFree(quad);
      });
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 10);
}

// ---- binary facet files and STL -------------------------------------------

TEST(AllocationFailure, BinaryFacetFilesNeedNoHeap) {
  TempDir dir;
  const auto cube = testsupport::refCube();
  for (int format : {1, 2}) {
    SCOPED_TRACE(format);
    testsupport::FacetBinOptions options = format == 1 ? testsupport::FacetBinOptions{} : testsupport::facetBinFormat2();
    const std::string path = dir.write("cube.bin", testsupport::facetBinary(cube, options));
    int records = 0;
    // The readers work in their own fixed buffers: even the first step reads
    // every record.
    const AllocationSteps steps = stepAllocationFailures(
        [&] {
          records = 0;
          const int h = format == 1 ? facetBinOpen(path.c_str(), kFacetBinRead) : facetBin2Open(path.c_str(), kFacetBinRead);
          unsigned char header[kFacetBinHeader2];
          QuadFacet facet;
          if (format == 1 ? facetBinReadHeader(h, header) != 0 : facetBin2ReadHeader(h, header) != 0) return false;
          while ((format == 1 ? facetBinReadRecord(h, &facet) : facetBin2ReadRecord(h, &facet)) == 0) ++records;
          return (format == 1 ? facetBinClose(h) : facetBin2Close(h)) >= 0;
        },
        [&](bool ok, bool, long) {
          EXPECT_TRUE(ok);
          EXPECT_EQ(records, 12);
          facetBinResetRun();
        });
    EXPECT_TRUE(steps.finished);
    EXPECT_EQ(steps.refused, 0);
  }
}

TEST(AllocationFailure, StlReaderInBothForms) {
  TempDir dir;
  const auto cube = testsupport::refCube();
  testsupport::StlBinaryOptions big;
  big.bigEndian = true;
  const std::string files[] = {dir.write("a.stl", testsupport::stlAscii(cube)),
                               dir.write("b.stl", testsupport::stlBinary(cube)),
                               dir.write("c.stl", testsupport::stlBinary(cube, big))};
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    TriList* list = nullptr;
    const AllocationSteps steps = stepAllocationFailures(
        [&] { return (list = stlRead(path.c_str())) != nullptr; },
        [&](bool ok, bool, long n) {
          if (ok) {
            ASSERT_EQ(list->count, 12) << n;
            for (int k = 0; k < 12; ++k)
              for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(list->data[k].p[c].x, cube[k].p[c][0]);
                EXPECT_EQ(list->data[k].p[c].y, cube[k].p[c][1]);
                EXPECT_EQ(list->data[k].p[c].z, cube[k].p[c][2]);
              }
          }
          triListFree(list);
        });
    EXPECT_TRUE(steps.finished);
    EXPECT_GT(steps.refused, 0);
    EXPECT_EQ(steps.recovered, 0);
  }
}

// ---- kbx surfaces -----------------------------------------------------------

// The surfaces of an array as text: orders, counts, knots, points, trims.
std::string surfText(const KbxSurfArray* a, int first, int count) {
  std::string s;
  for (int k = first; k < first + count; ++k) {
    const KbxSurface& f = a->surfaces[k];
    const NurbsSurf& n = f.surf;
    s += "surface " + std::to_string(n.u_order) + "/" + std::to_string(n.v_order) + " " + std::to_string(n.u_num) +
         "x" + std::to_string(n.v_num) + " offset " + std::to_string(f.offset) + " knots";
    for (int i = 0; i < n.u_num + n.u_order; ++i) s += " " + std::to_string(n.u_knots[i]);
    for (int i = 0; i < n.v_num + n.v_order; ++i) s += " " + std::to_string(n.v_knots[i]);
    for (int i = 0; i < n.u_num; ++i)
      for (int j = 0; j < n.v_num; ++j) {
        s += " p " + std::to_string(n.points[i][j].x) + "," + std::to_string(n.points[i][j].y) + "," +
             std::to_string(n.points[i][j].z);
        if (n.weights) s += " w " + std::to_string(n.weights[i][j]);
      }
    for (int t = 0; t < f.trimLoopCount; ++t) {
      s += " loop";
      for (int p = 0; p < f.trimLoops[t].count; ++p)
        s += " " + std::to_string(f.trimLoops[t].points[p].x) + "," + std::to_string(f.trimLoops[t].points[p].y);
    }
    s += ";";
  }
  return s;
}

TEST(AllocationFailure, KbxSurfaceReader) {
  TempDir dir;
  // A trimmed rational surface, then a trimmed one whose loop is a set of two
  // contours, then two plain ones (the fourth grows the array).
  RefNurbs plane;
  plane.orderU = plane.orderV = 2;
  plane.numU = plane.numV = 2;
  plane.knotsU = plane.knotsV = {0, 0, 1, 1};
  plane.pts = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
  KbxSurfWriteOptions trims;
  trims.trimmed = true;
  trims.loops = {{{{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}}, {{0.9, 0.9}, {0.1, 0.1}}}};
  const std::string text = testsupport::readFileBytes(dataPath("surf_part.kbx")) + kbxSurfObjectText(plane, trims) +
                           kbxSurfObjectText(plane, {}) + kbxSurfObjectText(plane, {});
  const std::string path = dir.write("s.kbx", text);
  KbxSurfArray* a = kbxSurfArrayCreate(0);
  ASSERT_EQ(kbxSurfRead(path.c_str(), a), 1);
  ASSERT_EQ(a->count, 4);
  ASSERT_EQ(a->capacity, 6);  // doubled from its first 3
  ASSERT_EQ(a->surfaces[0].trimLoopCount, 1);
  EXPECT_EQ(a->surfaces[0].trimLoops[0].count, 6);
  ASSERT_EQ(a->surfaces[1].trimLoopCount, 1);
  EXPECT_EQ(a->surfaces[1].trimLoops[0].count, 5);  // both contours of the set
  std::vector<std::string> prefix;                   // the first k surfaces
  for (int k = 0; k <= 4; ++k) prefix.push_back(surfText(a, 0, k));
  kbxSurfArrayFree(a);

  int rc = 0;
  const AllocationSteps steps = stepAllocationFailures(
      [&] {
        a = kbxSurfArrayCreate(0);
        if (!a) return false;
        rc = kbxSurfRead(path.c_str(), a);
        return rc == 1;
      },
      [&](bool ok, bool, long n) {
        if (a) {
          // A failed read keeps the surfaces completed before the failure,
          // whole; the one it was reading is gone.
          EXPECT_TRUE(ok || rc == -1) << n;
          ASSERT_LE(a->count, ok ? 4 : 3) << n;
          if (ok) {
            ASSERT_EQ(a->count, 4) << n;
          }
          EXPECT_EQ(surfText(a, 0, a->count), prefix[a->count]) << n;
        }
        kbxSurfArrayFree(a);
        a = nullptr;
      });
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 20);
  EXPECT_EQ(steps.recovered, 0);
}

// ---- the growable lists of the readers --------------------------------------

TEST(AllocationFailure, QuadFacetListAndPointSets) {
  // A list filled facet by facet: every append either stores the facet or
  // leaves the list exactly as it was.
  QuadFacetList* list = nullptr;
  int32_t stored = 0;
  AllocationSteps steps = stepAllocationFailures(
      [&] {
        stored = 0;
        list = quadFacetListCreate(0);
        if (!list) return false;
        for (int k = 0; k < 40; ++k) {
          QuadFacet f = {};
          f.flags = static_cast<int16_t>(k);
          quadFacetSetCorner(&f, 0, Vec3{double(k), 0, 0});
          if (quadFacetListAppend(list, f) < 0) return false;
          ++stored;
        }
        return true;
      },
      [&](bool ok, bool, long n) {
        if (list) {
          ASSERT_EQ(list->count, stored) << n;
          EXPECT_GE(list->capacity, list->count);
          for (int32_t k = 0; k < list->count; ++k) EXPECT_EQ(list->data[k].flags, k);
          EXPECT_EQ(list->boxMax.x, stored > 0 ? stored - 1.0 : -kTriListBoxStart);
          EXPECT_TRUE(ok || stored < 40);
        }
        quadFacetListFree(list);
        list = nullptr;
      });
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 3);
  EXPECT_EQ(steps.recovered, 0);

  // Point sets: a point that cannot be stored is refused, the others stay.
  FacetPointSets sets;
  std::vector<bool> kept;
  steps = stepAllocationFailures(
      [&] {
        facetPointSetsInit(&sets, 0);
        kept.clear();
        bool all = true;
        for (int k = 0; k < 30; ++k) {
          kept.push_back(facetPointSetsPut(&sets, k % 3, 100 * k, k, -k, 2.0 * k) == 1);
          all = all && kept.back();
        }
        return all;
      },
      [&](bool, bool, long n) {
        for (int k = 0; k < 30; ++k) {
          double x = -1, y = -1, z = -1;
          if (kept[k]) {
            ASSERT_EQ(facetPointSetsGet(&sets, k % 3, 100 * k, &x, &y, &z), 1) << n << " " << k;
            EXPECT_EQ(x, k);
            EXPECT_EQ(z, 2.0 * k);
          }
        }
        facetPointSetsClear(&sets);
      });
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 3);
}

}  // namespace

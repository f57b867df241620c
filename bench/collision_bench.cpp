// Mesh collision queries: a height-field part of 100,352 triangles against a
// revolved holder of 1,496 in fixed random poses (axis tilted up to 60
// degrees, about half of the poses colliding). A query is what the assembly
// test does per position: frame, refit, offset, collide with the first contact.
//
// With the Flexible Collision Library present (libfcl-dev), the same poses go
// through its OBBRSS mesh test with the same float-rounded transforms, and the
// run fails when any pose answers differently. The threaded runs give every
// thread its own holder object and fail when an answer depends on the number
// of threads.
//
//   collision_bench --benchmark_filter=Single   (ours and FCL, one thread)
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "collision/colldet.h"
#include "support/colldet_meshes.h"

#if defined(KB_HAVE_FCL)
#include <fcl/fcl.h>
#endif

namespace {

constexpr int kCells = 224;  // 2 * 224 * 224 = 100,352 triangles
constexpr double kSize = 250.0;
constexpr int kSectors = 44;  // 34 * 44 = 1,496 triangles
constexpr int kPoses = 512;

bool failed = false;  // a disagreement anywhere fails the program

TriListF* toList(const std::vector<collref::TriF>& tris) {
  TriListF* list = triListFCreate(int32_t(tris.size()));
  for (const collref::TriF& t : tris) {
    Triangle3F f;
    std::memcpy(&f, t.v, sizeof f);
    triListFAppend(list, f);
  }
  return list;
}

Mat4 frameOf(const collref::Pose& p) {
  Mat4 m;
  std::memcpy(m.m, p.m, sizeof m.m);
  return m;
}

struct Scene {
  std::vector<collref::TriF> partTris = collmesh::heightFieldPart(kCells, kSize);
  std::vector<collref::TriF> holderTris = collmesh::revolvedHolder(kSectors);
  // Tilts up to 60 degrees, reference points 2 below to 8 above the surface.
  std::vector<collref::Pose> poses =
      collmesh::holderPoses(20240607, kPoses, kSize, 60.0 * 3.14159265358979323846 / 180.0, -2.0, 8.0);
  TriListF* partList = toList(partTris);
  TriListF* holderList = toList(holderTris);
  CollDetObject* part = collDetCreate(partList);
  std::vector<int> answers;           // ours, one thread
  std::vector<IndexPair> firstPairs;  // the contact pair of each colliding pose

  Scene() {
    CollDetObject* holder = collDetCreate(holderList);
    PairList* pairs = pairListCreate(4);
    for (const collref::Pose& p : poses) {
      answers.push_back(query(holder, p, pairs));
      firstPairs.push_back(pairs->count ? pairs->data[0] : IndexPair{-1, -1});
    }
    growListFree(pairs);
    collDetFree(holder);
    int hits = 0;
    for (int a : answers) hits += a;
    std::printf("part %zu triangles, holder %zu triangles, %d poses, %d colliding\n", partTris.size(),
                holderTris.size(), kPoses, hits);
  }

  int query(CollDetObject* holder, const collref::Pose& p, PairList* pairs) const {
    collDetSetFrame(holder, frameOf(p));
    collDetRefit(holder);
    collDetSetOffset(holder, p.off[0], p.off[1], p.off[2]);
    pairListClear(pairs);
    return collDetCollide(part, holder, 0, pairs);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_SingleOurs(benchmark::State& state) {
  Scene& s = scene();
  CollDetObject* holder = collDetCreate(s.holderList);
  PairList* pairs = pairListCreate(4);
  size_t i = 0;
  long queries = 0;
  for (auto _ : state) {
    const size_t k = i++ % s.poses.size();
    int hit = s.query(holder, s.poses[k], pairs);
    if (hit != s.answers[k]) {
      failed = true;
      state.SkipWithError("an answer changed between runs");
      break;
    }
    ++queries;
  }
  growListFree(pairs);
  collDetFree(holder);
  state.counters["queries/s"] = benchmark::Counter(double(queries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SingleOurs)->Unit(benchmark::kMicrosecond);

#if defined(KB_HAVE_FCL)

using FclModel = fcl::BVHModel<fcl::OBBRSSd>;

std::shared_ptr<FclModel> fclModel(const std::vector<collref::TriF>& tris) {
  std::vector<fcl::Vector3d> points;
  std::vector<fcl::Triangle> faces;
  for (const collref::TriF& t : tris) {
    const int base = int(points.size());
    for (int k = 0; k < 3; ++k) points.emplace_back(double(t.v[3 * k]), double(t.v[3 * k + 1]), double(t.v[3 * k + 2]));
    faces.emplace_back(base, base + 1, base + 2);
  }
  auto model = std::make_shared<FclModel>();
  model->beginModel(int(faces.size()), int(points.size()));
  model->addSubModel(points, faces);
  model->endModel();
  return model;
}

// Our row-vector frame is the transpose of the column-vector rotation; the
// translation is the float offset.
void fclPlace(fcl::CollisionObjectd* o, const collref::Pose& p) {
  fcl::Matrix3d R;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R(c, r) = p.m[r][c];
  o->setTransform(R, fcl::Vector3d(double(p.off[0]), double(p.off[1]), double(p.off[2])));
}

struct FclScene {
  fcl::CollisionObjectd part;
  fcl::CollisionObjectd holder;
  int differing = 0;  // poses where FCL answers otherwise than ours

  explicit FclScene(const Scene& s)
      : part(fclModel(s.partTris), fcl::Transform3d::Identity()),
        holder(fclModel(s.holderTris), fcl::Transform3d::Identity()) {
    for (size_t k = 0; k < s.poses.size(); ++k)
      if (query(s.poses[k]) != s.answers[k] && ++differing <= 5)
        std::printf("pose %zu: FCL %d, ours %d\n", k, 1 - s.answers[k], s.answers[k]);
    if (differing)
      std::printf("FCL OBBRSS answers otherwise on %d of %zu poses\n", differing, s.poses.size());
    else
      std::printf("FCL OBBRSS answers as ours on all %zu poses\n", s.poses.size());
  }
  int query(const collref::Pose& p) {
    fclPlace(&holder, p);
    fcl::CollisionRequestd request(1, false);
    fcl::CollisionResultd result;
    fcl::collide(&part, &holder, request, result);
    return result.isCollision() ? 1 : 0;
  }
};

FclScene& fclScene() {
  static FclScene f(scene());
  return f;
}

// Every pose must answer as ours does, or the run fails.
void BM_SingleFclObbrss(benchmark::State& state) {
  Scene& s = scene();
  FclScene& f = fclScene();
  if (f.differing) {
    failed = true;
    state.SkipWithError("FCL answers differently on some poses");
    return;
  }
  size_t i = 0;
  long queries = 0;
  for (auto _ : state) {
    const size_t k = i++ % s.poses.size();
    benchmark::DoNotOptimize(f.query(s.poses[k]));
    ++queries;
  }
  state.counters["queries/s"] = benchmark::Counter(double(queries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SingleFclObbrss)->Unit(benchmark::kMicrosecond);

#endif

// All poses on n threads, each thread with its own holder object; the answers
// and first contact pairs must be the single-thread ones.
void BM_ThreadsOurs(benchmark::State& state) {
  Scene& s = scene();
  const int threads = int(state.range(0));
  std::vector<CollDetObject*> holders(static_cast<size_t>(threads));
  std::vector<PairList*> lists(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    holders[size_t(t)] = collDetCreate(s.holderList);
    lists[size_t(t)] = pairListCreate(4);
  }
  std::vector<int> answers(s.poses.size());
  std::vector<IndexPair> firstPairs(s.poses.size());
  long queries = 0;
  for (auto _ : state) {
#pragma omp parallel num_threads(threads)
    {
      const int t = omp_get_thread_num();
#pragma omp for schedule(dynamic, 4)
      for (int k = 0; k < int(s.poses.size()); ++k) {
        PairList* list = lists[size_t(t)];
        answers[size_t(k)] = s.query(holders[size_t(t)], s.poses[size_t(k)], list);
        firstPairs[size_t(k)] = list->count ? list->data[0] : IndexPair{-1, -1};
      }
    }
    queries += long(s.poses.size());
    bool same = answers == s.answers;
    for (size_t k = 0; same && k < firstPairs.size(); ++k)
      same = firstPairs[k].a == s.firstPairs[k].a && firstPairs[k].b == s.firstPairs[k].b;
    if (!same) {
      failed = true;
      state.SkipWithError("answers depend on the number of threads");
      break;
    }
  }
  for (int t = 0; t < threads; ++t) {
    collDetFree(holders[size_t(t)]);
    growListFree(lists[size_t(t)]);
  }
  state.counters["queries/s"] = benchmark::Counter(double(queries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThreadsOurs)->Arg(1)->Arg(2)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
#if !defined(KB_HAVE_FCL)
  std::printf("collision_bench: built without the Flexible Collision Library (libfcl-dev): no comparison\n");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (failed) std::fprintf(stderr, "collision_bench: answers differ (see above)\n");
  return failed ? 1 : 0;
}

/*
 * Builds and edits singly linked lists that own their tool paths. A caller's path is never stored:
 * the append and prepend functions make a reduced copy, wrap it in a node and free it again if the
 * node cannot be made. They also send cutting runs out as polylines, before copying or, for the
 * compact append, from the finished copy. One module-wide state holds the polyline switch and the
 * last start axis, which creating any list resets.
 */
#include "flank/path_list.h"

#include "framework/mem.h"
#include "framework/ncout.h"
#include "geometry/toolpath.h"

#include <vector>

namespace {

struct PathListState {
  int copyPolylines = 1;
  Vec3 lastStartAxis{0.0, 0.0, 0.0};
};

PathListState listState;

// The zeroed memory leaves next null. On failure the path still belongs to the caller, who must
// free it.
PathListNode* newNode(ToolPath* path) {
  PathListNode* node = static_cast<PathListNode*>(memAllocZero(sizeof(PathListNode)));
  if (node) node->path = path;
  return node;
}

// A copy without the kind-3 points, or null.
ToolPath* compactCopy(const ToolPath* path) {
  ToolPath* copy = pathCreate(100, path->axes != nullptr);
  if (!copy) return nullptr;
  if (pathCopyCompact(path, copy) < 0) {
    pathFree(copy);
    return nullptr;
  }
  return copy;
}

bool isLink(const ToolPath* path, int i) { return pathPointKind(path, i) == PATH_KIND_LINK; }

// Point i is kept by pathListAppendCompact.
bool keptInCompact(const ToolPath* path, int i) {
  if (pathPointKind(path, i) == PATH_KIND_REMOVED) return false;
  // Only the ends of a link stretch survive: with R for a regular point and L for a link, R L L L
  // L R keeps points 0, 1, 4 and 5. Neighbours are read from the source path, so a link point
  // beside a removed one stays.
  if (!isLink(path, i) || i == 0 || i == path->count - 1) return true;
  return !(isLink(path, i - 1) && isLink(path, i + 1));
}

bool inRun(const ToolPath* path, int i) {
  const int kind = pathPointKind(path, i);
  return kind != PATH_KIND_LINK && kind != PATH_KIND_COLLISION;
}

}  // namespace

PathList* pathListCreate() {
  listState.lastStartAxis = Vec3{0.0, 0.0, 0.0};
  return static_cast<PathList*>(memAllocZero(sizeof(PathList)));
}

void pathListClear(PathList* list) {
  if (!list) return;
  PathListNode* node = list->head;
  while (node) {
    // Read before the node is freed, since next lives inside it.
    PathListNode* next = node->next;
    pathFree(node->path);
    memFree(node);
    node = next;
  }
  list->head = list->tail = nullptr;
}

void pathListFree(PathList* list) {
  pathListClear(list);
  memFree(list);
}

void pathListReverse(PathList* list) {
  if (!list) return;
  PathListNode* previous = nullptr;
  PathListNode* node = list->head;
  list->tail = node;
  while (node) {
    PathListNode* next = node->next;
    node->next = previous;
    previous = node;
    node = next;
  }
  list->head = previous;
}

int pathListCount(const PathList* list) {
  int n = 0;
  for (const PathListNode* node = list ? list->head : nullptr; node; node = node->next) ++n;
  return n;
}

namespace {

// Takes ownership of copy: on failure it is already freed, so the caller must not free it again.
int appendNode(PathList* list, ToolPath* copy) {
  PathListNode* node = newNode(copy);
  if (!node) {
    pathFree(copy);
    return -1;
  }
  if (list->tail)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  return 1;
}

}  // namespace

int pathListAppendCopy(PathList* list, const ToolPath* path) {
  if (!list || !path) return -1;
  pathSendRunPolylines(path);
  ToolPath* copy = compactCopy(path);
  return copy ? appendNode(list, copy) : -1;
}

int pathListPrependCopy(PathList* list, const ToolPath* path) {
  if (!list || !path) return -1;
  pathSendRunPolylines(path);
  ToolPath* copy = compactCopy(path);
  if (!copy) return -1;
  PathListNode* node = newNode(copy);
  if (!node) {
    pathFree(copy);
    return -1;
  }
  node->next = list->head;
  list->head = node;
  // In an empty list the new node is also the last one; without this a later append would
  // overwrite head and lose it.
  if (!list->tail) list->tail = node;
  return 1;
}

int pathListAppendCompact(PathList* list, const ToolPath* path) {
  if (!list || !path) return -1;
  int kept = 0;
  for (int i = 0; i < path->count; ++i)
    if (keptInCompact(path, i)) ++kept;
  ToolPath* copy = pathAlloc(kept + 10, path->axes != nullptr);
  if (!copy) return -1;
  copy->id = path->id;
  const Vec3 up{0.0, 0.0, 1.0};
  for (int i = 0; i < path->count; ++i) {
    if (!keptInCompact(path, i)) continue;
    pathAppend(copy, path->params[i], path->points[i], path->flags[i], path->axes ? path->axes[i] : up,
               path->bytes ? path->bytes[i] : 0);
  }
  if (appendNode(list, copy) < 0) return -1;
  // Sent last, so no polyline goes out for a copy that could not be added.
  if (listState.copyPolylines) pathSendRunPolylines(copy);
  return 1;
}

void pathSendRunPolylines(const ToolPath* path) {
  if (!path) return;
  std::vector<Vec3> run;
  // The extra step at i == count closes a run that reaches the last point; the index test keeps it
  // from reading past the arrays.
  for (int i = 0; i <= path->count; ++i) {
    if (i < path->count && inRun(path, i)) {
      run.push_back(path->points[i]);
      continue;
    }
    if (!run.empty()) ncOutPolyline(run.data(), static_cast<int>(run.size()), "scallop", "step", "tmp");
    run.clear();
  }
}

void pathListSetCopyPolylines(int on) { listState.copyPolylines = on; }

int pathListCopyPolylines() { return listState.copyPolylines; }

Vec3* pathListLastStartAxis() { return &listState.lastStartAxis; }

void pathListResetRun() { listState = PathListState(); }

/*
 * Runs the boundary stages in order: build the rings, refine them, trace each again, then finish
 * them. Space and uv dumps follow the build, the second trace and the finish, so a failed run
 * leaves the dumps of the steps it completed.
 */
#include "flank/boundary_ring.h"
#include "flank/flank_model.h"
#include "flank/ring_build.h"

int flankModelBoundaryStages(FlankModel* m) {
  if (!m || m->status < 0) return -1;
  if (flankModelBuildBoundary(m) < 0) return -1;
  ringListWriteKbx(m->rings, "boundary_orig.kbx", 0);
  ringListWriteKbx(m->rings, "boundaryUV_orig.kbx", 1);

  const int refined = flankModelRefineBoundary(m);
  // Passed on unchanged, so that the -2 of an interrupted refinement stays distinct from the -1 of
  // a failure.
  if (refined < 0) return refined;
  // Every ring once more from its entry's grid node, now that the rows are in.
  for (int i = 0; i < m->rings->count; ++i) {
    BoundaryNode* grid = m->rings->entries[i]->partner;
    if (!grid || ringTrace(grid, grid) < 0) return -1;
  }
  ringListWriteKbx(m->rings, "boundary_refined.kbx", 0);
  ringListWriteKbx(m->rings, "boundaryUV_refined.kbx", 1);
  rowListWriteKbx(&m->vRows, "v_row_refined.kbx", 0);
  rowListWriteKbx(&m->uRows, "u_row_refined.kbx", 0);
  rowListWriteKbx(&m->vRows, "v_rowUV_refined.kbx", 1);
  rowListWriteKbx(&m->uRows, "u_rowUV_refined.kbx", 1);

  if (flankModelFinishBoundary(m) < 0) return -1;
  ringListWriteKbx(m->rings, "boundary_final.kbx", 0);
  ringListWriteKbx(m->rings, "boundaryUV_final.kbx", 1);
  return 1;
}

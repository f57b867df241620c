// Path sequencing: the ring paths of the flank computation cut into cutting
// runs, ordered run by run and handed to the macro generator of the model's
// kind.
//
// Not in place yet: the sequencing accepts the list and outputs nothing.
#pragma once

struct PathList;
struct PathSettings;
struct SurfaceModel;

// Sequences and outputs the paths of `list` (the caller keeps and frees the
// list): `a` the radius mode (4 lowers the tool radius for the first stage),
// `b` 2 for zig-zag runs, `c` 2 for the previous-path comparison, `gap` the
// distance below which a run counts as joined to the last one. 1 ok; -2 when
// the tilt stage failed; the negative result of a hand-over. For now: 1.
int pathSeqOutput(PathList* list, PathSettings* settings, SurfaceModel* model, int a, int b, int c, double gap);

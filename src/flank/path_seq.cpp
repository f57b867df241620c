#include "flank/path_seq.h"

int pathSeqOutput(PathList*, PathSettings*, SurfaceModel*, int, int, int, double) { return 1; }

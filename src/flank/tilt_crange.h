// Tilt strategy 11: the tool axis kept within a C range about the run's own
// azimuths, searched and smoothed with the symmetric C search of the B/C
// machinery, in up to three attempts that double the range. Runs on the
// calling thread; the end of the last successful run is carried to the next
// run (reset at every run start).
#pragma once

struct BcAngleList;
struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// Up to three attempts with the C range `cRange` (radians, capped at pi/2 -
// 1e-5, doubled after a failed attempt with message 7100): the fan average
// first with `fan`; without *COLL_CHECK 1 at once. A B/C list of the run
// searched with the symmetric allowance (window retries with `directions`;
// their success reports the B range), the start C taken from the previous
// run's end within 0.2 in plan when its range allows, the C angles smoothed
// in steps of 0.035, and every point re-tested: a collision, a failed search
// or smoothing or no list fails the attempt. 1; 2 when the start could not
// keep the previous end's azimuth or the first axis turns more than 0.02 from
// the previous end axis; a run that cannot be freed is emptied with message
// 7101 and gives 1 with `keepGoing`, else -2.
int tiltCrange(SurfaceModel* model, ToolPath* run, PathSettings* settings, int fanMode, double cRange, int keepGoing,
               int directions, int fan);
// Message 7102 with the list's tilt in degrees when its smallest and largest B
// agree within 1e-5, else 7103 with both. Nothing for an empty list.
void tiltCrangeReport(const BcAngleList* list);
// How many runs started with a changed axis (counted, not read).
int tiltCrangeChanges();
void tiltCrangeResetRun();

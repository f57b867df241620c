// The flank set-up: turns the cycle settings into the run settings and
// configures every component of the run before the flank computation.
//
// It fixes the unit factor, the message level, the frames, the cycle's tool
// shape and the two surface models, fills the path and technology settings,
// the macro definition and the holder dimensions, and configures the
// collision, tool-length and macro components. All of it runs on the cycle's
// thread before any parallel work.
#pragma once

struct ToolShape;

// 0 ok; -1 when a named settings file cannot be read (its text on standard
// output, nothing configured) or holds a value its key refuses (message 772
// per value, nothing configured), when the tool-length optimiser cannot be made,
// or when the extra part cannot be converted (message 5200 with *EXTRA_KBX).
int flankSetup(const char* settingsFile);

// Re-types and grows a tool shape by an allowance a (the set-up passes 0 and
// *TOOL_TIP as the tip mode): a ball grows in radius and corner, its tip
// offset the radius before the call in tip mode 1; a flat end grown by more
// than 1e-5 becomes a torus with corner a; a torus whose corner would vanish
// becomes a flat end. The shaft diameter grows by 2a; a non-zero taper height
// is lowered by a ball's radius or a torus's corner radius. A torus whose
// corner exceeds its radius (message 329) takes the corner as its radius; a
// negative radius becomes 0.
void toolShapeAddAllowance(ToolShape* tool, double allowance, int tipMode);

// Converts the extra part file into "extra.3df" in the run's private directory
// (inside *TMP_DIR), whose name becomes *EXTRA_3DF; the conversion library is
// loaded from an absolute *DLL_DIR or the module's own directory. 1 ok; -1 when
// the directory cannot be made, the name does not fit its field or the
// conversion fails (*EXTRA_3DF is then left as it was).
int settingsConvertExtraFacets(const char* extraFile, double tolerance);

// The whole key list of the cycle settings, written out key by key with its
// value type, default, aliases and length scaling, checked against the built
// table, the defaults and settingsScaleLengths: a changed default, type,
// alias or scaling of any key fails here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "flank/settings.h"

namespace {

// Checks the settings key table against a hand-written list in two passes. The first test turns
// each list row into its separate keys, looks every key up in the built table, and compares the
// entry's type and conversion and the default stored in the field. It then checks the opposite
// direction, so a key that only the table holds also fails. The second test fills the numeric
// fields of the shared run settings with known values, scales once by 2 and checks which fields
// changed, resetting that shared state before and after. The kind of a row drives both passes: it
// selects the expected table entry, the C++ type a field is read as, and how the default text is
// parsed.
enum Kind { Int16, Int32, Real, Text, Word, Point };

// One row stands for one field, not for one key, so aliases must share a row. Splitting an alias
// into a row of its own makes the first test fail, because both rows would then resolve to the
// same offset.
struct KeyRow {
  const char* keys;  // the keys of one field, aliases joined by " / "
  // Selects the pointer type through which the tests read and write the raw field, so it has to
  // agree with the field's real type and not just with how the default looks. Text and Word are
  // stored alike and differ only in the conversion expected of the table entry.
  Kind kind;
  const char* value;  // the default: a number, a text, or three numbers; "" is 0 or empty
};

// Every field with its keys, grouped by what they set.
const KeyRow kKeyList[] = {
      {"*APPROX", Text, ""},
      {"*BOUNDARY", Text, ""},
      {"*SURFACE", Text, ""},
      {"*CLIP_3DF", Text, ""},
      {"*STOCK_3DF", Text, ""},
      {"*CHECK_3DF", Text, ""},
      {"*EXTRA_COUNT", Int32, ""},
      {"*EXTRA_TOL", Real, "0.01"},
      {"*EXTRA_KBX", Text, ""},
      {"*EXTRA_3DF", Text, ""},
      {"*HUB_KBX", Text, ""},
      {"*FACES_DSC", Text, ""},
      {"*PROFIL", Text, ""},
      {"*TILT_CURVE", Text, "."},
      {"*EDGE_CRV", Text, ""},
      {"*SSURFACE", Text, ""},
      {"*NAME_SYNC", Text, ""},
      {"*NAME_SYNC_PAIR", Text, ""},
      {"*WRAP_REFPOINT", Text, ""},
      {"*WRAP_CENTER", Text, ""},
      {"*WRAP_SECTION", Text, ""},
      {"*NAME_POF", Text, ""},
      {"*APT", Text, ""},
      {"*COMMENT", Text, ""},
      {"*REPORT", Text, ""},
      {"*LOC_DIR", Word, ""},
      {"*TMP_DIR", Word, ""},
      {"*DLL_DIR", Word, ""},
      {"*PRG_DIR", Text, ""},
      {"*FRTYP", Int16, "1"},
      {"*FRRADIUS", Real, "4"},
      {"*FRBOGEN", Real, ""},
      {"*FRLAENGE", Real, "40"},
      {"*TOOL_TIP", Int16, "2"},
      {"*TIP_LENGTH", Real, ""},
      {"*TAPER_ANGLE", Real, ""},
      {"*TAPER_HEIGHT", Real, ""},
      {"*SHAFT_DIAMETER", Real, ""},
      {"*CHAMFER_LENGTH", Real, ""},
      {"*TOTAL_TOOL_LENGTH", Real, "100"},
      {"*CUTTING_LENGTH", Real, "50"},
      {"*LENGTH1", Real, "50"},
      {"*LENGTH2", Real, "30"},
      {"*DIAMETER1", Real, "30"},
      {"*DIAMETER2", Real, "15"},
      {"*LENGTH3 / *HEAD_LENGTH2", Real, ""},
      {"*LENGTH4 / *HEAD_LENGTH1", Real, ""},
      {"*DIAMETER3 / *HEAD_DIAMETER2", Real, ""},
      {"*DIAMETER4 / *HEAD_DIAMETER1", Real, ""},
      {"*CENTER_HEIGHT", Real, ""},
      {"*BARREL_HEIGHT", Real, ""},
      {"*BARREL_RADIUS", Real, ""},
      {"*WKZNUMMER", Int32, "1"},
      {"*OPT_DIA", Int16, "1"},
      {"*THICK_SHAFT", Int16, ""},
      {"*XVORSCHUB", Real, "200"},
      {"*ZVORSCHUB", Real, "50"},
      {"*RVORSCHUB", Real, "50"},
      {"*VVORSCHUB", Real, "50"},
      {"*DREHZAHL", Real, "2000"},
      {"*DREHRICHT", Int16, "1"},
      {"*KUEHLMITTEL", Int16, "2"},
      {"*FEED_JUMP", Int16, "1"},
      {"*FEED_START", Real, ""},
      {"*FRED_ANGLE", Real, "1"},
      {"*NC_BODY", Int16, ""},
      {"*NC_GEN", Int16, "1"},
      {"*JOBID", Int16, "1"},
      {"*X11", Int16, "1"},
      {"*G0_COLOR_RGB / *RGB_G0", Point, "1 0 0"},
      {"*G1_COLOR_RGB / *RGB_G1", Point, "1 1 0"},
      {"*PARAMETER_VERSION", Int16, "1"},
      {"*REPORT_CLASS", Int16, "1"},
      {"*NCKO_O", Point, ""},
      {"*NCKO_X", Point, "1 0 0"},
      {"*NCKO_Y", Point, "0 1 0"},
      {"*NCKO_Z", Point, "0 0 1"},
      {"*WZKO_O", Point, ""},
      {"*WZKO_X", Point, "1 0 0"},
      {"*WZKO_Y", Point, "0 1 0"},
      {"*WZKO_Z", Point, "0 0 1"},
      {"*MIRROR_POS", Point, ""},
      {"*MIRROR_ORI", Point, ""},
      {"*JL_MIRROR_POS", Point, ""},
      {"*JL_MIRROR_ORI", Point, ""},
      {"*SICHDIST", Real, "5"},
      {"*SICHEBENE", Real, "100"},
      {"*SICH_MAXDIST", Real, "10"},
      {"*STARTPT", Point, "0 0 -100000"},
      {"*AUTO_STARTPT", Int16, ""},
      {"*CHECK_STARTPT", Int16, ""},
      {"*ZUST_EILGANG", Int16, ""},
      {"*ZUST_BAHN", Int16, ""},
      {"*CLEAR_MODE", Int16, ""},
      {"*CLEAR_RADIUS", Real, ""},
      {"*CLEAR_RADIAL_RAPID", Int16, ""},
      {"*CLEAR_MOVEMENT", Int16, "-1"},
      {"*CLEAR_FEEDRATE", Real, "-1"},
      {"*MAX_CLEAR_DIST", Real, "-1"},
      {"*MAX_DIST_ANGLE", Real, "-1"},
      {"*MAX_PLANE_ANGLE", Real, "-1"},
      {"*CHECK_PLANE", Int16, ""},
      {"*CHECK_ZLIFT", Int16, "-1"},
      {"*RAPID_LOGIC", Int16, "-1"},
      {"*RAPID_IPOL_TOL", Real, ""},
      {"*RETRACT_RADIUS", Real, ""},
      {"*LINK_HEIGHT_OK", Int16, ""},
      {"*LINK_HEIGHT", Real, ""},
      {"*START_END_HEIGHT_OK", Int16, ""},
      {"*START_END_HEIGHT", Real, ""},
      {"*RADIAL_TRANSITION", Int16, "1"},
      {"*IPOL_ANGLE", Real, "90"},
      {"*IPOL_CHECK", Int16, ""},
      {"*RETRACT_TOL", Real, "2"},
      {"*RETRACT_LIMIT", Real, ""},
      {"*COLL_RETRACT", Int16, "1"},
      {"*MACRO_START", Int16, "1"},
      {"*MACRO_END", Int16, "1"},
      {"*MACRO_RETURN", Int16, "1"},
      {"*MACRO_SRAD", Real, "3"},
      {"*MACRO_ERAD", Real, "3"},
      {"*MACRO_SABST", Real, ""},
      {"*MACRO_EABST", Real, ""},
      {"*MACRO_IWIN", Real, "10"},
      {"*MACRO_AWIN", Real, ""},
      {"*MACRO_SWIN", Real, "45"},
      {"*MACRO_EWIN", Real, "45"},
      {"*MACRO_TSWIN", Real, ""},
      {"*MACRO_TEWIN", Real, ""},
      {"*MACRO_THEIGHT", Real, ""},
      {"*MACRO_TDIR", Int16, "1"},
      {"*MACRO_TRAD", Int16, ""},
      {"*MACRO_TMODE", Int16, "2"},
      {"*MACRO_POS / *MAC_POS", Int16, "100"},
      {"*MACRO_SNAME", Text, ""},
      {"*MACRO_ENAME", Text, ""},
      {"*MACRO_SFEED", Real, ""},
      {"*MACRO_EFEED", Real, ""},
      {"*MACRO_LFEED", Real, ""},
      {"*MACRO_NORMAL", Int16, ""},
      {"*MACRO_SHEIGHT", Real, ""},
      {"*MACRO_ETHEIGHT / *MACRO_TEHEIGHT", Real, ""},
      {"*MACRO_VECTANG", Int16, ""},
      {"*MACRO_SZABST", Real, ""},
      {"*MACRO_EZABST", Real, ""},
      {"*MACRO_SOFFSET", Real, ""},
      {"*MACRO_EOFFSET", Real, ""},
      {"*MACRO_5X", Int16, ""},
      {"*ADD_LEAD", Real, ""},
      {"*RAMP_AXIAL", Int16, ""},
      {"*RAMP_ANGLE", Real, "10"},
      {"*SPIRAL", Int16, ""},
      {"*SIDE_OFFSET_START", Real, ""},
      {"*SIDE_OFFSET_END", Real, ""},
      {"*PRECISION", Real, "0.01"},
      {"*AUFLMAX", Real, "1"},
      {"*AUFLMIN", Real, "0.05"},
      {"*STEP_MAX", Real, "10"},
      {"*STEP_MIN", Real, "0.005"},
      {"*AUFMASS", Real, ""},
      {"*HORI_AUFMASS / *AUFMASS_HORI", Real, ""},
      {"*AUFMASS_HUB", Real, ""},
      {"*OBERFL", Real, "10000"},
      {"*TIEF", Real, "-10000"},
      {"*VERTZUSTEL", Real, "10000"},
      {"*HORIZUSTEL", Real, "1"},
      {"*ZUST_MIN", Real, "0.05"},
      {"*ZUSTELL_ART", Int16, "1"},
      {"*SCAL_HEIGHT", Real, "0.1"},
      {"*STEP_DOWN", Real, "1"},
      {"*STOCK_HEIGHT", Real, ""},
      {"*STOCK_WIDTH", Real, ""},
      {"*STOCK_OFFSET", Real, ""},
      {"*RESOLUTION", Real, "0.001"},
      {"*DELTAKURVE", Real, "0.01"},
      {"*TOL_ANGLE", Real, "0.1"},
      {"*SIDE_DIST", Real, "0.1"},
      {"*GRID_MAX", Int16, "400"},
      {"*GRID_XY", Int16, "50"},
      {"*HEAP_SORT", Int16, "1"},
      {"*RANDOM_POINTS", Int16, ""},
      {"*BOUND_MODE", Int16, ""},
      {"*BND_REDUCTION", Real, "0.2"},
      {"*BOUND_OFFSET", Real, ""},
      {"*BEARBEITRICHT", Int16, "1"},
      {"*BEARBEITRAND", Int16, "2"},
      {"*LAUF / *CUT_DIRECTION", Int16, "1"},
      {"*AUFSTIEG", Int16, "1"},
      {"*INV_RICHT", Int16, ""},
      {"*INV_ZUST", Int16, ""},
      {"*SEITE", Int16, ""},
      {"*ZOFFSET / *OFFSET", Real, ""},
      {"*INCH_MODE / *INCH", Int16, ""},
      {"*SKIP_GENISO", Int16, ""},
      {"*MULTI_POLY", Int16, ""},
      {"*APPROX_OK", Int16, ""},
      {"*ISO_SYMMETRIC", Int16, "1"},
      {"*ISO_OPT", Real, "0.5"},
      {"*ISO_COONS / *FLOW_CUT", Int16, ""},
      {"*SEG_OPT", Int16, ""},
      {"*SORT", Int16, ""},
      {"*NO_CORNERS", Int16, ""},
      {"*RADIALMACHINING", Int16, ""},
      {"*FORCE_RADIAL", Int16, ""},
      {"*INVALID_FAC", Real, "0.2"},
      {"*CLIP_COLL / *CLIP_RETRACT", Int16, ""},
      {"*CLIP_HEIGHT", Real, "10"},
      {"*CLIP_OFFSET", Real, ""},
      {"*CLIP_SIDE_OFFSET / *SIDE_CLIP_ALLOWANCE", Real, ""},
      {"*CLIP_EACH", Int16, ""},
      {"*FACEPOINT", Point, ""},
      {"*FACENORM", Point, ""},
      {"*ACCEPT_UNDERCUT", Int16, ""},
      {"*CHECK_OFFSET", Real, ""},
      {"*FAN_DIST", Real, "10"},
      {"*SMOOTH_PATH", Int16, ""},
      {"*NO_REDUCE", Int16, ""},
      {"*PLRED", Int16, ""},
      {"*REDUCE_MODE", Int16, "1"},
      {"*PATH_CASH_CT", Int16, "5000"},
      {"*REAR_SIDE", Int16, ""},
      {"*PROJ_PLANE", Int16, ""},
      {"*WRAP_MODE", Int16, ""},
      {"*WRAP_PROJECT", Int16, "1"},
      {"*USETCS", Int16, "1"},
      {"*MACHINE_TRIM", Int16, ""},
      {"*SYNC_OK", Int16, ""},
      {"*SYNC_PAIR_OK", Int16, ""},
      {"*OFFSET_LOCAL", Int16, ""},
      {"*POLE_TOLANG", Real, ""},
      {"*POLE_TANG", Real, "0.05"},
      {"*EDGE_ANGLE", Real, "90"},
      {"*CF_MODE", Int16, ""},
      {"*CF_COUNT", Int16, ""},
      {"*CF_LENGTH", Real, "0.2"},
      {"*TILT_ANGLE", Real, "5"},
      {"*TILT_MAX", Real, "90"},
      {"*TILT_IPOL", Real, "5"},
      {"*TILT_STRATEGY / *TILT_MODE", Int16, "1"},
      {"*NORMALIZE", Int16, "1"},
      {"*NORM_FACTOR", Real, "1"},
      {"*NORM_INHERIT", Int16, "1"},
      {"*SMOOTH_NORMAL", Int16, ""},
      {"*SMOOTH_COUNT", Int16, "5"},
      {"*REDUCE_5AX", Int16, ""},
      {"*COMP_AXVAL", Real, "0.0001"},
      {"*OFFSET_5AX / *TILT_OFFSET", Real, "1"},
      {"*SMOOTH_5AX", Int16, ""},
      {"*STEP_WIN", Real, "5"},
      {"*SINTERVAL", Real, "50"},
      {"*CONNECT_SMOOTH / *ISO_CONNECT_SMOOTH", Int16, ""},
      {"*TILT_SHIFT", Real, "5"},
      {"*TILT_NOLIM", Int16, ""},
      {"*REF_AXIS / *REF_ACHSE", Int16, ""},
      {"*OFFSET_AXIS / *OFFSET_ACHSE", Real, ""},
      {"*ORIAUTO", Int16, ""},
      {"*USE_4X / *VERTICAL_TO_X", Int16, ""},
      {"*FIX_AXIS", Int16, ""},
      {"*FIX_ANGLE", Real, "90"},
      {"*AUTO_MODE", Int16, ""},
      {"*TILT_THROUGH", Int16, ""},
      {"*TILT_SHORTEST_3D", Int16, ""},
      {"*PLANE_ANGLE", Real, ""},
      {"*FIXED_MODE", Int16, ""},
      {"*TILT_FIXED", Int16, ""},
      {"*TILTFIX_XY", Real, ""},
      {"*TILTFIX_Z", Real, ""},
      {"*TILT_CENTER", Real, "5"},
      {"*TILT_AUTO_SEG", Int16, ""},
      {"*TILT_AUTO", Int16, ""},
      {"*LEAD_MAX", Real, "15"},
      {"*FREE_MIN", Real, ""},
      {"*FREE_MAX", Real, "90"},
      {"*COLL_CHECK_5AX / *COLL_CHECK", Int16, ""},
      {"*TOOL_COLL_CHECK", Int16, "-1"},
      {"*HOLDCHECK", Int16, ""},
      {"*HOLDCHECK_MODE", Int16, ""},
      {"*HOLDCHECK_CLEARFACTOR", Real, "1"},
      {"*CHECK_HEAD", Int16, "1"},
      {"*HEAD_CHECK_ONLY", Int16, ""},
      {"*AVOID_COLL", Int16, ""},
      {"*AVOID_STRATEGY", Int16, ""},
      {"*AVOID_MODE", Int16, "2"},
      {"*AUTO_CRANGE", Real, ""},
      {"*CRANGE_NEG", Real, "30"},
      {"*CRANGE_POS", Real, "30"},
      {"*BRANGE", Real, "-1"},
      {"*TAPER_CHECK", Int16, ""},
      {"*TAPER_AVOID", Int16, ""},
      {"*WCOLL", Int16, ""},
      {"*WCOLL_HTOL", Real, ""},
      {"*TOOL_CONTOUR", Text, ""},
      {"*HOLDER_3DF", Text, ""},
      {"*HEAD_3DF", Text, ""},
      {"*HOLDER_KBX", Text, ""},
      {"*HEAD_KBX", Text, ""},
      {"*EXTENSION_3DF", Text, ""},
      {"*SHANK_3DF", Text, ""},
      {"*HOLDER_CLEARANCE", Real, "0.5"},
      {"*HEAD_CLEARANCE", Real, "2"},
      {"*EXTENSION_CLEARANCE", Real, "0.1"},
      {"*SHANK_CLEARANCE", Real, "0.1"},
      {"*HOLDER_3DF_TOL", Real, ""},
      {"*HEAD_3DF_TOL", Real, ""},
      {"*TOOL_LENGTH_EXTEND", Int16, ""},
      {"*TOOL_LENGTH_REDUCE", Int16, ""},
      {"*TOOL_LENGTH_INCR", Real, "1"},
};

// The keys whose fields are lengths (scaled by the unit factor).
const std::set<std::string> kLengthKeys = {
      "*FRRADIUS", "*FRBOGEN", "*VERTZUSTEL", "*HORIZUSTEL", "*AUFMASS", "*OBERFL", "*TIEF", "*SICHDIST",
      "*SICHEBENE", "*AUFLMAX", "*AUFLMIN", "*MACRO_SRAD", "*MACRO_ERAD", "*MACRO_SABST", "*MACRO_EABST",
      "*MACRO_THEIGHT", "*STEP_MAX", "*STEP_MIN", "*SICH_MAXDIST", "*STARTPT", "*BND_REDUCTION", "*PRECISION",
      "*TOTAL_TOOL_LENGTH", "*CUTTING_LENGTH", "*LENGTH1", "*LENGTH2", "*LENGTH3", "*HEAD_LENGTH2",
      "*LENGTH4", "*HEAD_LENGTH1", "*DIAMETER1", "*DIAMETER2", "*DIAMETER3", "*HEAD_DIAMETER2", "*DIAMETER4",
      "*HEAD_DIAMETER1", "*TAPER_HEIGHT", "*RETRACT_TOL", "*RESOLUTION", "*SCAL_HEIGHT", "*ZUST_MIN",
      "*OFFSET_5AX", "*TILT_OFFSET", "*SINTERVAL", "*CLIP_HEIGHT", "*BOUND_OFFSET", "*ZOFFSET", "*OFFSET",
      "*FACEPOINT", "*DELTAKURVE", "*CHECK_OFFSET", "*FAN_DIST", "*TIP_LENGTH", "*SHAFT_DIAMETER",
      "*CHAMFER_LENGTH", "*TILT_SHIFT", "*STOCK_HEIGHT", "*STEP_DOWN", "*HORI_AUFMASS", "*AUFMASS_HORI",
      "*STOCK_WIDTH", "*WCOLL_HTOL", "*AUFMASS_HUB", "*SIDE_DIST", "*CENTER_HEIGHT", "*BARREL_HEIGHT",
      "*BARREL_RADIUS", "*RETRACT_RADIUS", "*LINK_HEIGHT", "*START_END_HEIGHT", "*MACRO_SHEIGHT",
      "*MACRO_SZABST", "*MACRO_EZABST", "*CLEAR_RADIUS", "*RAPID_IPOL_TOL", "*CLIP_OFFSET",
      "*CLIP_SIDE_OFFSET", "*SIDE_CLIP_ALLOWANCE", "*HOLDER_CLEARANCE", "*HEAD_CLEARANCE", "*CF_LENGTH",
      "*OFFSET_AXIS", "*OFFSET_ACHSE", "*MAX_CLEAR_DIST", "*MACRO_ETHEIGHT", "*MACRO_TEHEIGHT",
      "*RETRACT_LIMIT", "*HOLDER_3DF_TOL", "*HEAD_3DF_TOL", "*MACRO_SOFFSET", "*MACRO_EOFFSET",
      "*SIDE_OFFSET_START", "*SIDE_OFFSET_END", "*EXTENSION_CLEARANCE", "*SHANK_CLEARANCE",
      "*TOOL_LENGTH_INCR", "*STOCK_OFFSET",

};

// Splits the key text of a row at each " / " and returns the keys in their written order. The
// first one matters to the callers, which use it to find the field. "*LENGTH3 / *HEAD_LENGTH2" has
// its separator at position 8, so the first key is the 8 characters before it and the next search
// starts at 11. A text without a separator gives exactly one key.
std::vector<std::string> keysOf(const KeyRow& row) {
  std::vector<std::string> out;
  std::string text = row.keys;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find(" / ", start);
    // On the last key bar is npos, so the length becomes a huge unsigned number that substr cuts
    // off at the end of the string. That is why the push can come before the test for npos and the
    // last key needs no separate handling.
    out.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) break;
    // Skips the three characters of the separator, both spaces included, so that no key carries a
    // blank that would spoil the lookup.
    start = bar + 3;
  }
  return out;
}

// Parses the blank-separated numbers of a default and returns exactly count of them. "0 0 -100000"
// with count 3 gives {0, 0, -100000}, and "" gives {0, 0, 0}.
std::vector<double> numbersOf(const char* text, size_t count) {
  std::vector<double> out;
  std::istringstream in(text);
  double v;
  while (in >> v) out.push_back(v);
  // Pads missing numbers with zero, which is how an empty default comes to mean 0 for a Real and
  // the origin for a Point. It would also cut off surplus numbers, so a row with too many values
  // is not reported here.
  out.resize(count, 0.0);
  return out;
}

// Maps a row's kind to the value type the table entry must carry. Text and Word give the same
// type, so only conversionOf can tell these two apart.
SettingsValueType typeOf(Kind kind) {
  switch (kind) {
    case Int16: return kSettingsInt16;
    case Int32: return kSettingsInt32;
    case Real: return kSettingsReal;
    case Text:
    case Word: return kSettingsText;
    case Point: return kSettingsPoint;
  }
  // Reached only with a value outside the enumerators, since each Kind returns inside the switch.
  // A new Kind needs its own case above, or it would be expected as a 16-bit integer.
  return kSettingsInt16;
}

// Maps a row's kind to the way the table entry must convert the text that follows a key. Together
// with typeOf it fixes both attributes of an entry from the single kind in the list.
SettingsConversion conversionOf(Kind kind) {
  switch (kind) {
    case Text: return kSettingsConvRest;
    case Word: return kSettingsConvFirstWord;
    case Point: return kSettingsConvThreeNumbers;
    // Int16, Int32 and Real share this conversion and are told apart by typeOf alone. A new Kind
    // without a case of its own would land here too.
    default: return kSettingsConvNumber;
  }
}

// Walks the list once and collects two sets on the way: the keys seen and the field offsets seen.
// The checks after the loop need both sets complete, so they rest on every row having passed its
// lookups.
TEST(SettingsKeyList, EveryKeyHasItsTypeDefaultAndField) {
  const CycleSettings& defaults = settingsDefaults();
  std::set<std::string> listed;
  std::set<size_t> fields;
  for (const KeyRow& row : kKeyList) {
    const std::vector<std::string> keys = keysOf(row);
    const int first = settingsFindKey(keys[0].c_str());
    // An ASSERT and not an EXPECT, because the index is used on the table right below. A missing
    // key ends the whole test here, so rows further down go unchecked until it is found.
    ASSERT_GE(first, 0) << keys[0];
    const SettingsKey& entry = SETTINGS_KEY_TABLE[first];
    // The offset serves as the identity of a field. insert reports false when an earlier row
    // already claimed that offset, so two unrelated keys cannot silently write to one setting.
    EXPECT_TRUE(fields.insert(entry.offset).second) << keys[0] << " shares a field with another key";
    for (const std::string& key : keys) {
      SCOPED_TRACE(key);
      // Fails when the same key text appears twice in the list, whether in one row or in two.
      EXPECT_TRUE(listed.insert(key).second);
      const int index = settingsFindKey(key.c_str());
      ASSERT_GE(index, 0);
      const SettingsKey& r = SETTINGS_KEY_TABLE[index];
      // Confirms that the returned index really belongs to the key asked for, so a lookup that
      // matched only part of a name would show up here.
      EXPECT_STREQ(r.key, key.c_str());
      EXPECT_EQ(r.offset, entry.offset);  // an alias names the field of its first key
      // Type and conversion are checked for each alias, not only for the first key, because every
      // alias has a table entry of its own that could differ from the others.
      EXPECT_EQ(r.type, typeOf(row.kind));
      EXPECT_EQ(r.conversion, conversionOf(row.kind));
    }
    // The trace set inside the alias loop ended with that loop's scope. This one labels the value
    // checks below with the row's first key, as their own failure messages would show only values.
    SCOPED_TRACE(keys[0]);
    // The cast removes const only to match the parameter of settingsField. The field is read
    // through const pointers afterwards, so the defaults stay unchanged.
    const void* field = settingsField(const_cast<CycleSettings*>(&defaults), entry);
    switch (row.kind) {
      case Int16:
        // atoi returns 0 for an empty text, which gives the rows with "" their expected value of
        // 0.
        EXPECT_EQ(*static_cast<const int16_t*>(field), std::atoi(row.value));
        break;
      case Int32:
        EXPECT_EQ(*static_cast<const int32_t*>(field), std::atoi(row.value));
        break;
      case Real:
        // Compares without a tolerance: the stored default has to be the very double that parsing
        // the listed text yields. A default of 0.010001 against a listed "0.01" fails.
        EXPECT_EQ(*static_cast<const double*>(field), numbersOf(row.value, 1)[0]);
        break;
      case Text:
      case Word:
        // The value in this key's row is not compared at all. The field only has to be non-empty,
        // which is the reverse of what "" demands of the other text rows.
        if (keys[0] == "*PRG_DIR")  // a fixed directory of the build's choice
          EXPECT_STRNE(static_cast<const char*>(field), "");
        else
          EXPECT_STREQ(static_cast<const char*>(field), row.value);
        break;
      // The braces give the reference p a scope of its own, since a later case label may not jump
      // past an initialised variable in the same scope.
      case Point: {
        const Vec3& p = *static_cast<const Vec3*>(field);
        // The outer parentheses are needed because the preprocessor splits macro arguments at
        // commas, and braces do not protect them. Comparing vectors checks all three coordinates
        // at once and prints them together on failure.
        EXPECT_EQ((std::vector<double>{p.x, p.y, p.z}), numbersOf(row.value, 3));
        break;
      }
    }
  }
  // The list and the table hold the same keys, 329 of them for 307 fields.
  EXPECT_EQ(listed.size(), 329u);
  // The 22 keys above the number of fields are aliases: 22 rows hold two keys and the others hold
  // one. Adding a key for a new field raises both counts by one, while adding an alias raises only
  // the key count.
  EXPECT_EQ(fields.size(), 307u);
  EXPECT_EQ(kSettingsKeyCount, 329);
  // Covers the direction the main loop cannot see, namely a table key that nobody listed. Since
  // every listed key was found and both sides count 329, this also rules out a key entered twice
  // in the table.
  for (int i = 0; i < kSettingsKeyCount; ++i) EXPECT_EQ(listed.count(SETTINGS_KEY_TABLE[i].key), 1u) << SETTINGS_KEY_TABLE[i].key;
}

// Works in three steps whose order matters: write known values to all numeric fields, scale once,
// then compare every field. It proves both that the length fields change and that the others do
// not.
TEST(SettingsKeyList, ExactlyTheLengthKeysScale) {
  settingsResetRun();
  // Keyed by offset, so the second loop can ask by field without working out again which of the
  // row's keys are lengths.
  std::map<size_t, bool> lengthField;  // by field: whether one of its keys is a length
  for (const KeyRow& row : kKeyList) {
    bool length = false;
    // One listed key is enough to mark the whole field, because aliases share the storage that
    // gets scaled. "*ZOFFSET / *OFFSET" is a length through either name.
    for (const std::string& key : keysOf(row)) length = length || kLengthKeys.count(key) > 0;
    // The lookup result is used as an index without a check, so every row's first key must exist
    // in the table. The test above asserts exactly that.
    const SettingsKey& entry = SETTINGS_KEY_TABLE[settingsFindKey(keysOf(row)[0].c_str())];
    lengthField[entry.offset] = length;
    void* field = settingsField(cycleSettings, entry);
    // Overwrites the defaults because many of them are 0, and 0 times 2 is still 0, so a field
    // that was wrongly left unscaled would pass. All the values written here are non-zero for that
    // reason.
    if (row.kind == Real) *static_cast<double*>(field) = 1.5;
    // Three different values, one of them negative, so that a coordinate that is skipped, swapped
    // or scaled by its absolute value shows up in the comparison.
    if (row.kind == Point) *static_cast<Vec3*>(field) = Vec3{1.5, -2, 4};
    if (row.kind == Int16) *static_cast<int16_t*>(field) = 3;
    if (row.kind == Int32) *static_cast<int32_t*>(field) = 3;
  }
  // Called once, after all fields are written. A second call would multiply the lengths by 4 and
  // break the expectations below.
  settingsScaleLengths(2.0);
  for (const KeyRow& row : kKeyList) {
    const SettingsKey& entry = SETTINGS_KEY_TABLE[settingsFindKey(keysOf(row)[0].c_str())];
    SCOPED_TRACE(row.keys);
    // The expected factor per field. With 2.0, *PRECISION goes from 1.5 to 3, while *TAPER_ANGLE
    // is not a length and must stay at 1.5.
    const double f = lengthField[entry.offset] ? 2.0 : 1.0;
    const void* field = settingsField(cycleSettings, entry);
    switch (row.kind) {
      case Real:
        // Exact equality is sound here because 1.5 and its double are both represented exactly in
        // binary, so the multiplication does not round.
        EXPECT_EQ(*static_cast<const double*>(field), 1.5 * f);
        break;
      case Point: {
        const Vec3& p = *static_cast<const Vec3*>(field);
        // For *STARTPT, a length, the point (1.5, -2, 4) must become (3, -4, 8). A direction such
        // as *FACENORM has to keep its three values, since scaling would change its magnitude.
        EXPECT_EQ((std::vector<double>{p.x, p.y, p.z}), (std::vector<double>{1.5 * f, -2 * f, 4 * f}));
        break;
      }
      case Int16:
        // Guards the list itself: marking an integer key as a length is an error in kLengthKeys,
        // whatever the scaling does. The next check then requires the value 3 to have survived the
        // scaling.
        EXPECT_FALSE(lengthField[entry.offset]);
        EXPECT_EQ(*static_cast<const int16_t*>(field), 3);
        break;
      case Int32:
        EXPECT_FALSE(lengthField[entry.offset]);
        EXPECT_EQ(*static_cast<const int32_t*>(field), 3);
        break;
      default:
        // Text and Word fields were given no value above and their content is not compared. The
        // only check is that none of them is listed as a length.
        EXPECT_FALSE(lengthField[entry.offset]);
    }
  }
  // The set drops repeated entries, so a key written twice lowers this count. Aliases count one by
  // one, so a new length field with two names adds 2.
  EXPECT_EQ(kLengthKeys.size(), 97u);
  // The checks in this test are EXPECTs, which do not leave the function on failure, so this reset
  // still runs after a failed comparison and later tests do not start from the values written
  // here.
  settingsResetRun();
}

}  // namespace

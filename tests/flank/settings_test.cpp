/*
 * Checks how text settings become typed fields of one record: key lookup, line splitting, value
 * conversion, the two readers, length scaling, reset and the mirror built from the result. A key
 * leads to a row of SETTINGS_KEY_TABLE, and the row's type and offset lead through settingsField
 * to the field, which the small helpers here read back. The readers write to the module-wide
 * record behind cycleSettings, so the tests share state and the fixture resets it around each one.
 * Refused and clamped values are seen through a report callback that collects them as text lines.
 */
#include "flank/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/cfgfile.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/run_reset.h"
#include "geometry/mirror.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"

namespace {

// Every test starts and ends with the defaults in the module-wide record.
class Settings : public ::testing::Test {
 protected:
  // The reset also comes first because the record outlives a test, and a value left in it would be
  // taken for a default.
  void SetUp() override { settingsResetRun(); }
  // The mirror is held outside the settings record, so resetting the record does not remove it.
  // mirrorFree also runs after tests that built no mirror.
  void TearDown() override {
    mirrorFree();
    settingsResetRun();
  }
};

// An unknown key records a failure but does not stop the test. The function must still return a
// reference, so it falls back to row 0 instead of indexing the table with -1.
const SettingsKey& rowOf(const char* key) {
  int index = settingsFindKey(key);
  EXPECT_GE(index, 0) << key;
  return SETTINGS_KEY_TABLE[index < 0 ? 0 : index];
}

// T must be the C++ type that belongs to the row's type, such as double for kSettingsReal. The
// cast from the untyped field pointer does not check this, so a wrong T reads wrong bytes.
template <typename T>
T& fieldOf(CycleSettings* s, const char* key) {
  return *static_cast<T*>(settingsField(s, rowOf(key)));
}

// These readers look at the module-wide record by key, so an alias can be read as easily as the
// key that gave the field its name.
double realOf(const char* key) { return fieldOf<double>(cycleSettings, key); }
int16_t int16Of(const char* key) { return fieldOf<int16_t>(cycleSettings, key); }
int32_t int32Of(const char* key) { return fieldOf<int32_t>(cycleSettings, key); }
// The point becomes a vector so that a whole triple can be compared, and printed on failure, with
// one EXPECT_EQ.
std::vector<double> pointOf(const char* key) {
  const Vec3& p = fieldOf<Vec3>(cycleSettings, key);
  return {p.x, p.y, p.z};
}

// Field by field, so that padding bytes do not count.
bool sameSettings(const CycleSettings& a, const CycleSettings& b) {
  for (int i = 0; i < kSettingsKeyCount; ++i) {
    const SettingsKey& row = SETTINGS_KEY_TABLE[i];
    // The const_cast is there because settingsField is given a pointer to a record that may be
    // written. The fields are just read here.
    const void* fa = settingsField(const_cast<CycleSettings*>(&a), row);
    const void* fb = settingsField(const_cast<CycleSettings*>(&b), row);
    // Text rows get size 0 because they take the strcmp branch below. A new value type must be
    // added here, or memcmp would compare 0 bytes and find its fields equal.
    size_t size = row.type == kSettingsInt16   ? sizeof(int16_t)
                  : row.type == kSettingsInt32 ? sizeof(int32_t)
                  : row.type == kSettingsReal  ? sizeof(double)
                  : row.type == kSettingsPoint ? sizeof(Vec3)
                                               : 0;
    // Texts are compared up to their terminator, so leftover bytes behind a shorter text do not
    // make two records differ.
    if (row.type == kSettingsText) {
      if (std::strcmp(static_cast<const char*>(fa), static_cast<const char*>(fb)) != 0) return false;
    } else if (std::memcmp(fa, fb, size) != 0) {
      return false;
    }
  }
  return true;
}

// The reports of the readers, as "<message> <key> <value>".
struct Reports {
  std::vector<std::string> lines;
  // Static, so that it can be passed as a plain function pointer; the Reports object travels
  // through the user argument, which must point to one. A refused "abc" for *XVORSCHUB becomes the
  // line "772 *XVORSCHUB abc".
  static void take(void* user, int message, const char* key, const char* value) {
    static_cast<Reports*>(user)->lines.push_back(std::to_string(message) + " " + key + " " + value);
  }
};

// Binary mode keeps "\r\n" and the ^Z byte exactly as the test wrote them. The caller removes the
// file. If it cannot be opened, a failure is recorded and the path is returned all the same.
std::string writeTemp(const char* name, const std::string& content) {
  std::string path = ::testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  return path;
}

// --- the key table -----------------------------------------------------------

TEST_F(Settings, TableHasEveryRowAndEndsWithANullKey) {
  EXPECT_EQ(kSettingsKeyCount, 329);
  // The row just past the count is a terminator with a null key, so the array holds one row more
  // than kSettingsKeyCount.
  EXPECT_EQ(SETTINGS_KEY_TABLE[kSettingsKeyCount].key, nullptr);
  EXPECT_EQ(settingsFindKey("*APPROX"), 0);
}

TEST_F(Settings, TableRowsAreWellFormed) {
  std::set<std::string> keys;
  // Filled with the first type seen at each offset, so a later key of the same field can be held
  // against it. Its final size is the number of distinct fields.
  std::map<size_t, SettingsValueType> typeByOffset;
  for (int i = 0; i < kSettingsKeyCount; ++i) {
    const SettingsKey& row = SETTINGS_KEY_TABLE[i];
    // Fatal, because the std::string built from the key next must not be given a null pointer.
    ASSERT_NE(row.key, nullptr) << i;
    std::string key = row.key;
    EXPECT_EQ(key[0], '*') << key;
    for (char c : key) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << key;
    EXPECT_TRUE(keys.insert(key).second) << "duplicate " << key;
    // The first row of a key is the one found, in any case of the key.
    std::string lower = key;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // One comparison covers two rules: lookup ignores case, and no earlier row hides this one. A
    // hidden row would give the smaller index of the row before it.
    EXPECT_EQ(settingsFindKey(lower.c_str()), i) << key;

    // The type and the conversion of a row have to fit together: numbers use the number
    // conversion, points the three-number one, and texts either of the two text conversions.
    switch (row.type) {
      case kSettingsInt16:
      case kSettingsInt32:
      case kSettingsReal:
        EXPECT_EQ(row.conversion, kSettingsConvNumber) << key;
        break;
      case kSettingsText:
        EXPECT_TRUE(row.conversion == kSettingsConvFirstWord || row.conversion == kSettingsConvRest) << key;
        break;
      case kSettingsPoint:
        EXPECT_EQ(row.conversion, kSettingsConvThreeNumbers) << key;
        break;
      default:
        ADD_FAILURE() << "bad type of " << key;
    }
    EXPECT_LT(row.offset, sizeof(CycleSettings)) << key;
    // Keys that share a field agree on its type.
    auto found = typeByOffset.emplace(row.offset, row.type);
    // emplace leaves the map unchanged when the offset is already there, so found.first then
    // points to the type of an earlier key.
    if (!found.second) {
      EXPECT_EQ(found.first->second, row.type) << key;
    }
  }
  // 329 rows, 22 of them further keys of a field that another key names.
  EXPECT_EQ(typeByOffset.size(), 307u);
}

// Field names and aliases as the one key list writes them: a field is named
// after its first key, and an alias names a field that a key before it made.
TEST_F(Settings, KeyListNamesFieldsAfterTheirKeys) {
  // One line of the key list, with the field name as text and its offset taken straight from the
  // struct, independent of the table being checked.
  struct Entry {
    const char* key;
    const char* field;
    size_t offset;
    bool alias;
  };
  // The list is expanded a second time with local macros, which keep the key, the field name and
  // the offset and drop the kind and the remaining arguments. The order of the list is the order
  // of the table rows, so equal indexes can be compared.
  const std::vector<Entry> entries = {
#define KB_SETTING(key, field, kind, ...) {key, #field, offsetof(CycleSettings, field), false},
#define KB_SETTING_ALIAS(key, field) {key, #field, offsetof(CycleSettings, field), true},
#include "flank/settings_keys.def"
#undef KB_SETTING
#undef KB_SETTING_ALIAS
  };
  // Fatal, since the loop below uses the index of an entry to read the table as well.
  ASSERT_EQ(entries.size(), static_cast<size_t>(kSettingsKeyCount));
  std::map<std::string, size_t> fieldOffsets;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    EXPECT_STREQ(SETTINGS_KEY_TABLE[i].key, e.key);
    EXPECT_EQ(SETTINGS_KEY_TABLE[i].offset, e.offset) << e.key;
    if (e.alias) {
      // The map holds just the fields met so far, so an alias placed before the key that makes its
      // field fails here.
      ASSERT_EQ(fieldOffsets.count(e.field), 1u) << e.key << " names no earlier field";
    } else {
      // Adding 1 skips the star: "*FRRADIUS" gives "FRRADIUS", which in lower case must equal the
      // field name "frradius".
      std::string expected = e.key + 1;
      for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(expected, e.field);
      // A failed insert means that two entries both claim to make the same field; the second one
      // would have to be an alias.
      EXPECT_TRUE(fieldOffsets.emplace(e.field, e.offset).second) << e.field;
    }
  }
}

TEST_F(Settings, RepresentativeRowsHaveTheirTypeConversionAndDefault) {
  // Which of the last three members counts depends on the type: number for the numeric types, text
  // for texts and point for points. The others hold fillers such as 0 or nullptr.
  struct Case {
    const char* key;  // written in mixed case on purpose
    SettingsValueType type;
    SettingsConversion conversion;
    double number;             // numeric default
    const char* text;          // text default
    std::vector<double> point;  // point default
  };
  const Case cases[] = {
      {"*frradius", kSettingsReal, kSettingsConvNumber, 4, nullptr, {}},
      {"*FrTyp", kSettingsInt16, kSettingsConvNumber, 1, nullptr, {}},
      {"*TOOL_TIP", kSettingsInt16, kSettingsConvNumber, 2, nullptr, {}},
      {"*WKZNUMMER", kSettingsInt32, kSettingsConvNumber, 1, nullptr, {}},
      {"*extra_count", kSettingsInt32, kSettingsConvNumber, 0, nullptr, {}},
      {"*EXTRA_TOL", kSettingsReal, kSettingsConvNumber, 0.01, nullptr, {}},
      {"*TOOL_COLL_CHECK", kSettingsInt16, kSettingsConvNumber, -1, nullptr, {}},
      {"*CLEAR_FEEDRATE", kSettingsReal, kSettingsConvNumber, -1, nullptr, {}},
      {"*TIEF", kSettingsReal, kSettingsConvNumber, -10000, nullptr, {}},
      {"*PATH_CASH_CT", kSettingsInt16, kSettingsConvNumber, 5000, nullptr, {}},
      {"*COMP_AXVAL", kSettingsReal, kSettingsConvNumber, 0.0001, nullptr, {}},
      {"*TILT_ANGLE", kSettingsReal, kSettingsConvNumber, 5, nullptr, {}},
      {"*HOLDCHECK", kSettingsInt16, kSettingsConvNumber, 0, nullptr, {}},
      {"*TOOL_LENGTH_INCR", kSettingsReal, kSettingsConvNumber, 1, nullptr, {}},
      {"*OFFSET_LOCAL", kSettingsInt16, kSettingsConvNumber, 0, nullptr, {}},
      {"*Surface", kSettingsText, kSettingsConvRest, 0, "", {}},
      {"*TILT_CURVE", kSettingsText, kSettingsConvRest, 0, ".", {}},
      {"*REPORT", kSettingsText, kSettingsConvRest, 0, "", {}},
      {"*tmp_dir", kSettingsText, kSettingsConvFirstWord, 0, "", {}},
      {"*LOC_DIR", kSettingsText, kSettingsConvFirstWord, 0, "", {}},
      {"*DLL_DIR", kSettingsText, kSettingsConvFirstWord, 0, "", {}},
      {"*STARTPT", kSettingsPoint, kSettingsConvThreeNumbers, 0, nullptr, {0, 0, -100000}},
      {"*G1_COLOR_RGB", kSettingsPoint, kSettingsConvThreeNumbers, 0, nullptr, {1, 1, 0}},
      {"*NCKO_Y", kSettingsPoint, kSettingsConvThreeNumbers, 0, nullptr, {0, 1, 0}},
      {"*WZKO_Z", kSettingsPoint, kSettingsConvThreeNumbers, 0, nullptr, {0, 0, 1}},
      {"*MIRROR_ORI", kSettingsPoint, kSettingsConvThreeNumbers, 0, nullptr, {0, 0, 0}},
  };
  // A separate copy from settingsDefaults, so the defaults themselves are checked here and the
  // module-wide record is compared with them after the loop.
  CycleSettings defaults = settingsDefaults();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const SettingsKey& row = rowOf(c.key);
    EXPECT_EQ(row.type, c.type);
    EXPECT_EQ(row.conversion, c.conversion);
    const void* field = settingsField(&defaults, row);
    switch (c.type) {
      case kSettingsInt16:
        // Both sides are compared as double, which holds every 16-bit and 32-bit integer exactly,
        // so no rounding can hide a difference.
        EXPECT_EQ(*static_cast<const int16_t*>(field), c.number);
        break;
      case kSettingsInt32:
        EXPECT_EQ(*static_cast<const int32_t*>(field), c.number);
        break;
      case kSettingsReal:
        EXPECT_DOUBLE_EQ(*static_cast<const double*>(field), c.number);
        break;
      case kSettingsText:
        EXPECT_STREQ(static_cast<const char*>(field), c.text);
        break;
      case kSettingsPoint: {
        const Vec3& p = *static_cast<const Vec3*>(field);
        EXPECT_EQ((std::vector<double>{p.x, p.y, p.z}), c.point);
        break;
      }
    }
  }
  // The module-wide record holds the defaults at load and after a reset.
  EXPECT_DOUBLE_EQ(cycleSettings->frradius, 4.0);
  EXPECT_EQ(cycleSettings->frtyp, 1);
  EXPECT_STREQ(cycleSettings->tilt_curve, ".");
  // Just a non-empty default is required for this field, not a particular text.
  EXPECT_STRNE(cycleSettings->prg_dir, "");
}

// Two keys share a field when their rows have the same offset, so a value set under one key is
// read under the other. The 22 pairs agree with the 22 further keys counted in
// TableRowsAreWellFormed.
TEST_F(Settings, AliasesShareOneField) {
  const std::vector<std::pair<const char*, const char*>> aliases = {
      {"*LENGTH3", "*HEAD_LENGTH2"},
      {"*LENGTH4", "*HEAD_LENGTH1"},
      {"*DIAMETER3", "*HEAD_DIAMETER2"},
      {"*DIAMETER4", "*HEAD_DIAMETER1"},
      {"*G0_COLOR_RGB", "*RGB_G0"},
      {"*G1_COLOR_RGB", "*RGB_G1"},
      {"*MACRO_POS", "*MAC_POS"},
      {"*MACRO_ETHEIGHT", "*MACRO_TEHEIGHT"},
      {"*HORI_AUFMASS", "*AUFMASS_HORI"},
      {"*LAUF", "*CUT_DIRECTION"},
      {"*ZOFFSET", "*OFFSET"},
      {"*INCH_MODE", "*INCH"},
      {"*ISO_COONS", "*FLOW_CUT"},
      {"*CLIP_COLL", "*CLIP_RETRACT"},
      {"*CLIP_SIDE_OFFSET", "*SIDE_CLIP_ALLOWANCE"},
      {"*TILT_STRATEGY", "*TILT_MODE"},
      {"*OFFSET_5AX", "*TILT_OFFSET"},
      {"*CONNECT_SMOOTH", "*ISO_CONNECT_SMOOTH"},
      {"*REF_AXIS", "*REF_ACHSE"},
      {"*OFFSET_AXIS", "*OFFSET_ACHSE"},
      {"*USE_4X", "*VERTICAL_TO_X"},
      {"*COLL_CHECK_5AX", "*COLL_CHECK"},
  };
  for (const auto& a : aliases) {
    SCOPED_TRACE(a.second);
    EXPECT_EQ(rowOf(a.first).offset, rowOf(a.second).offset);
    EXPECT_EQ(rowOf(a.first).type, rowOf(a.second).type);
  }
  // Keys that merely look alike are separate fields.
  const std::vector<std::pair<const char*, const char*>> apart = {
      {"*LENGTH3", "*LENGTH4"},       {"*COLL_CHECK", "*TOOL_COLL_CHECK"}, {"*OFFSET", "*OFFSET_5AX"},
      {"*TILT_MODE", "*FIXED_MODE"},  {"*HEAD_LENGTH1", "*HEAD_LENGTH2"}, {"*MIRROR_ORI", "*JL_MIRROR_ORI"},
  };
  for (const auto& a : apart) EXPECT_NE(rowOf(a.first).offset, rowOf(a.second).offset) << a.first;
  // Ties the lookup to the struct itself: the alias, written in lower case, must lead to the
  // address of the member named after the other key.
  EXPECT_EQ(&cycleSettings->coll_check_5ax, &fieldOf<int16_t>(cycleSettings, "*coll_check"));
}

// Apart from letter case the key must match exactly. The star is part of it, blanks around it are
// not trimmed, and neither a shortened nor a lengthened key matches. A null key gives -1 like an
// unknown one.
TEST_F(Settings, UnknownOrMalformedKeysAreNotFound) {
  for (const char* key : {"*NO_SUCH_KEY", "", "FRRADIUS", "*FRRADIUS ", " *FRRADIUS", "*FRRADIU", "*FRRADIUSX"}) {
    EXPECT_EQ(settingsFindKey(key), -1) << '"' << key << '"';
  }
  EXPECT_EQ(settingsFindKey(nullptr), -1);
}

// --- lines and conversions ---------------------------------------------------

TEST_F(Settings, LineTrimCutsAtLineEndThenComment) {
  // The text ends at the first CR or LF, and what is left ends at the first '#'. The blank before
  // a '#' stays, so "*A 1 # note" becomes "*A 1 " with its last blank.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"*A 1\r\n", "*A 1"},   {"*A 1 # note", "*A 1 "}, {"# only a comment", ""},
      {"*A 1\n# x", "*A 1"}, {"*A x\rmore", "*A x"},   {"", ""},
  };
  for (const auto& c : cases) {
    char line[64];
    // The trim shortens the line in place, so the literal has to be copied into a writable buffer
    // first.
    std::strcpy(line, c.first);
    settingsLineTrim(line);
    EXPECT_STREQ(line, c.second) << c.first;
  }
}

TEST_F(Settings, LineSplitGivesKeyValueAndRest) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;
    const char* rest;
  };
  // The rest begins after exactly one blank behind the key: three blanks after *SURFACE leave two
  // in the rest. Blanks at the end stay too, while the value is the bare first word. A line of
  // blanks gives three empty strings.
  const Case cases[] = {
      {"*SURFACE   a b.kbx  ", "*SURFACE", "a", "  a b.kbx  "},
      {"*STARTPT\t1 2 3", "*STARTPT", "1", "1 2 3"},
      {"*COMMENT", "*COMMENT", "", ""},
      {"*COMMENT \t \n", "*COMMENT", "", "\t \n"},
      {"   *APT  x y", "*APT", "x", " x y"},
      {"  \t ", "", "", ""},
  };
  for (const Case& c : cases) {
    char key[32], value[32];
    const char* rest = settingsLineSplit(c.line, key, sizeof key, value, sizeof value);
    EXPECT_STREQ(key, c.key) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
    EXPECT_STREQ(rest, c.rest) << c.line;
  }
  // Words longer than their buffers are cut there.
  char key[4], value[3];
  // The sizes include the terminator: 4 bytes hold "*AB" and 3 bytes hold "12". What does not fit
  // is dropped, and the cut key does not spill into the value.
  settingsLineSplit("*ABCDEF 12345", key, sizeof key, value, sizeof value);
  EXPECT_STREQ(key, "*AB");
  EXPECT_STREQ(value, "12");
}

TEST_F(Settings, ParseValueByConversion) {
  // The numbers start out nonzero and distinct, so a slot that the conversion leaves alone can be
  // told from one it sets to 0.
  double n[3] = {7, 8, 9};
  char value[32];

  std::strcpy(value, "3.9abc");
  // The number comes from the value word and not from the rest argument. Parsing stops at the
  // first character that does not fit, so "3.9abc" gives 3.9, and the other two slots are not
  // written.
  EXPECT_EQ(settingsParseValue(kSettingsConvNumber, "ignored", value, sizeof value, n), 0);
  EXPECT_DOUBLE_EQ(n[0], 3.9);
  EXPECT_DOUBLE_EQ(n[1], 8);
  // This low-level conversion turns unusable or non-finite text into 0. Refusing such text is the
  // job of settingsApplyCfgEntry, tested further down.
  for (const char* bad : {"abc", "", "inf", "nan", "1e999"}) {
    std::strcpy(value, bad);
    n[0] = 7;
    settingsParseValue(kSettingsConvNumber, "", value, sizeof value, n);
    EXPECT_EQ(n[0], 0.0) << bad;
  }

  std::strcpy(value, "word");
  // The word is expected in the value buffer beforehand, as settingsLineSplit leaves it. The
  // longer rest must not replace it.
  settingsParseValue(kSettingsConvFirstWord, "word and more", value, sizeof value, n);
  EXPECT_STREQ(value, "word");

  settingsParseValue(kSettingsConvRest, " \t name with blank  ", value, sizeof value, n);
  EXPECT_STREQ(value, "name with blank  ");
  settingsParseValue(kSettingsConvRest, "   ", value, sizeof value, n);
  EXPECT_STREQ(value, "   ");  // a rest of blanks only is copied whole
  std::strcpy(value, "  same buffer");
  // Source and destination are the same buffer here, so the copy has to cope with overlap while
  // the text moves two places to the front.
  settingsParseValue(kSettingsConvRest, value, value, sizeof value, n);
  EXPECT_STREQ(value, "same buffer");
  char small[5];
  // Five bytes hold four characters and the terminator, so "abcdefgh" is cut to "abcd".
  settingsParseValue(kSettingsConvRest, "abcdefgh", small, sizeof small, n);
  EXPECT_STREQ(small, "abcd");

  double p[3] = {7, 8, 9};
  settingsParseValue(kSettingsConvThreeNumbers, "1 -2.5\t3e1 4", value, sizeof value, p);
  EXPECT_EQ((std::vector<double>{p[0], p[1], p[2]}), (std::vector<double>{1, -2.5, 30}));
  // Components that are missing keep what the array held, so the third stays 30 from the call
  // before. A caller that wants 0 there must clear the array first.
  settingsParseValue(kSettingsConvThreeNumbers, " 4 5", value, sizeof value, p);
  EXPECT_EQ((std::vector<double>{p[0], p[1], p[2]}), (std::vector<double>{4, 5, 30}));
  // Reading stops at the first word that is not a number. The 7 behind the x is not used, and the
  // second and third components stay 5 and 30.
  settingsParseValue(kSettingsConvThreeNumbers, "6 x 7", value, sizeof value, p);
  EXPECT_EQ((std::vector<double>{p[0], p[1], p[2]}), (std::vector<double>{6, 5, 30}));
}

TEST_F(Settings, IntegersTruncateTowardZeroWithinTheirRange) {
  struct Case {
    const char* key;
    const char* value;
    long expected;
  };
  // The fraction is dropped before the range counts: 32767.9 and -32768.5 become 32767 and -32768
  // without a warning, while 1e6 is out of range and is clamped to 32767.
  const Case cases[] = {
      {"*FRTYP", "3.9", 3},           {"*FRTYP", "-2.7", -2},         {"*FRTYP", "32767.9", 32767},
      {"*FRTYP", "1e6", 32767},       {"*FRTYP", "-40000", -32768},   {"*FRTYP", "-32768.5", -32768},
      {"*WKZNUMMER", "-7.99", -7},     {"*WKZNUMMER", "70000", 70000}, {"*WKZNUMMER", "5e9", INT32_MAX},
      {"*WKZNUMMER", "-5e9", INT32_MIN},
  };
  for (const Case& c : cases) {
    Reports reports;
    // A clamped value still counts as applied, so the result is 1 for each of these cases. The
    // report is what tells clamping from a plain store.
    EXPECT_EQ(settingsApplyCfgEntry(c.key, c.value, Reports::take, &reports), 1);
    long got = rowOf(c.key).type == kSettingsInt16 ? int16Of(c.key) : int32Of(c.key);
    EXPECT_EQ(got, c.expected) << c.key << " " << c.value;
    // A value beyond the type's range is clamped with a warning naming the key.
    const bool clamped = std::string(c.value) == "1e6" || std::string(c.value) == "-40000" ||
                         std::string(c.value) == "5e9" || std::string(c.value) == "-5e9";
    const std::vector<std::string> expected =
        clamped ? std::vector<std::string>{"773 " + std::string(c.key) + " " + c.value} : std::vector<std::string>{};
    EXPECT_EQ(reports.lines, expected) << c.value;
  }
}

// The entry reader is stricter than settingsParseValue: a number word must be numeric to its end,
// so "12abc" is refused here although the bare conversion would take 12 from it. For a point the
// first three words are checked, which is why "1 2 3 four" passes and "1 2 x" does not.
TEST_F(Settings, NumberRowsRefuseTextThatIsNotANumber) {
  struct Case {
    const char* key;
    const char* value;
    bool refused;
  };
  const Case cases[] = {
      // not numbers, or not finite
      {"*XVORSCHUB", "abc", true},   {"*XVORSCHUB", "2OO", true},     {"*XVORSCHUB", "12abc", true},
      {"*XVORSCHUB", "nan", true},   {"*XVORSCHUB", "inf", true},     {"*XVORSCHUB", "-Infinity", true},
      {"*XVORSCHUB", "1e999", true}, {"*XVORSCHUB", "1.5.2", true},   {"*XVORSCHUB", "+", true},
      {"*XVORSCHUB", ",5", true},    {"*FRTYP", "x1", true},          {"*WKZNUMMER", "7;", true},
      {"*STARTPT", "1,2,3", true},   {"*STARTPT", "1 2 x", true},     {"*STARTPT", "nan 0 0", true},
      {"*STARTPT", "1 2 1e400", true},
      // numbers: the first word counts, blanks and later words do not
      {"*XVORSCHUB", "150", false},  {"*XVORSCHUB", " -2.5e1 ", false}, {"*XVORSCHUB", "150 mm", false},
      {"*XVORSCHUB", "1e-400", false}, {"*FRTYP", "3.9", false},      {"*STARTPT", "1 2", false},
      {"*STARTPT", "1 2 3 four", false},
      // empty values keep the old rule: 0
      {"*XVORSCHUB", "", false},     {"*XVORSCHUB", "   ", false},  {"*STARTPT", "", false},
      // text rows take any text
      {"*SURFACE", "nan", false},    {"*TMP_DIR", "inf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " '" + c.value + "'");
    // Accepted cases change the record, so each case starts from the defaults again.
    settingsResetRun();
    const CycleSettings before = *cycleSettings;
    Reports reports;
    const int result = settingsApplyCfgEntry(c.key, c.value, Reports::take, &reports);
    if (c.refused) {
      EXPECT_EQ(result, -1);
      // Message 772 marks a refusal and 773 a clamped value. The report repeats the key and the
      // value as they were passed in.
      EXPECT_EQ(reports.lines, (std::vector<std::string>{"772 " + std::string(c.key) + " " + c.value}));
      EXPECT_TRUE(sameSettings(before, *cycleSettings));  // the field keeps its value
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(reports.lines.empty());
    }
  }
  settingsResetRun();
  // An empty value stores 0 and is not refused, so it overwrites the default of 200 that this
  // field has after a reset.
  EXPECT_EQ(settingsApplyCfgEntry("*XVORSCHUB", ""), 1);
  EXPECT_EQ(cycleSettings->xvorschub, 0.0);
  EXPECT_EQ(settingsApplyCfgEntry("*XVORSCHUB", "150 mm"), 1);
  EXPECT_EQ(cycleSettings->xvorschub, 150.0);
  EXPECT_EQ(settingsApplyCfgEntry("*XVORSCHUB", "abc"), -1);  // without a report as well
  EXPECT_EQ(cycleSettings->xvorschub, 150.0);
}

// One bad value does not end the reading: the entries after it are still applied and the result
// tells that something was refused. The list reader signals this with 0 and the file reader with
// -1, because 0 from the file reader stands for a file that was not read.
TEST_F(Settings, ListAndFileGoOnAfterARefusedValueAndTellIt) {
  KvList* list = kvAppend(nullptr, "*XVORSCHUB", "abc", kTagCall);
  list = kvAppend(list, "*FRRADIUS", "6", kTagCall);
  list = kvAppend(list, "*FRTYP", "99999", kTagCall);
  list = kvAppend(list, "*STARTPT", "1;2;3", kTagCall);
  Reports reports;
  EXPECT_EQ(settingsApplyCfgList(list, Reports::take, &reports), 0);
  // The list can go before the checks because Reports keeps its own copies of the texts.
  kvFree(list);
  EXPECT_EQ(reports.lines,
            (std::vector<std::string>{"772 *XVORSCHUB abc", "773 *FRTYP 99999", "772 *STARTPT 1;2;3"}));
  EXPECT_EQ(cycleSettings->xvorschub, 200.0);
  EXPECT_EQ(cycleSettings->frradius, 6.0);
  EXPECT_EQ(cycleSettings->frtyp, 32767);
  EXPECT_EQ(pointOf("*STARTPT"), (std::vector<double>{0, 0, -100000}));

  // Without this reset the value 6 for *FRRADIUS would still be there from the list, and the file
  // part would prove nothing.
  settingsResetRun();
  const std::string path =
      writeTemp("settings_bad.cfg", "*XVORSCHUB 2OO\n*FRRADIUS 6\n*STARTPT  1 x 3  # note\n*SICHDIST\n");
  Reports fileReports;
  EXPECT_EQ(settingsReadFile(path.c_str(), Reports::take, &fileReports), -1);
  // The reported value is the text after the key, with leading blanks and the comment removed. The
  // two blanks before the '#' remain, which explains the end of "1 x 3  ".
  EXPECT_EQ(fileReports.lines, (std::vector<std::string>{"772 *XVORSCHUB 2OO", "772 *STARTPT 1 x 3  "}));
  EXPECT_EQ(cycleSettings->xvorschub, 200.0);
  EXPECT_EQ(cycleSettings->frradius, 6.0);
  EXPECT_EQ(cycleSettings->sichdist, 0.0);
  std::remove(path.c_str());
}

// --- the CFG entry reader ----------------------------------------------------

TEST_F(Settings, CfgEntriesFillTheirFields) {
  EXPECT_EQ(settingsApplyCfgEntry("*frradius", "6"), 1);
  EXPECT_DOUBLE_EQ(cycleSettings->frradius, 6.0);
  // A word row takes the whole value, blanks included.
  EXPECT_EQ(settingsApplyCfgEntry("*TMP_DIR", "/tmp/spill area"), 1);
  EXPECT_STREQ(cycleSettings->tmp_dir, "/tmp/spill area");
  EXPECT_EQ(settingsApplyCfgEntry("*SURFACE", "  part.kbx"), 1);
  EXPECT_STREQ(cycleSettings->surface, "part.kbx");
  EXPECT_EQ(settingsApplyCfgEntry("*STARTPT", "1 2 3"), 1);
  EXPECT_EQ(pointOf("*STARTPT"), (std::vector<double>{1, 2, 3}));
  // Missing components of a point are 0, whatever came before.
  EXPECT_EQ(settingsApplyCfgEntry("*MIRROR_POS", "4 5"), 1);
  // Differs from settingsParseValue, which keeps the old third component: through the entry reader
  // "4 5" gives 4, 5, 0.
  EXPECT_EQ(pointOf("*MIRROR_POS"), (std::vector<double>{4, 5, 0}));
  EXPECT_EQ(settingsApplyCfgEntry("*RGB_G0", "0 1 0"), 1);
  EXPECT_EQ(pointOf("*G0_COLOR_RGB"), (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(settingsApplyCfgEntry("*HEAD_LENGTH2", "12"), 1);
  // *HEAD_LENGTH2 is an alias, so its value arrives in the field named after *LENGTH3.
  EXPECT_DOUBLE_EQ(cycleSettings->length3, 12.0);
  EXPECT_EQ(settingsApplyCfgEntry("*SICHDIST", ""), 1);
  EXPECT_DOUBLE_EQ(cycleSettings->sichdist, 0.0);
  // A null value is treated like an empty one and clears the text.
  EXPECT_EQ(settingsApplyCfgEntry("*COMMENT", nullptr), 1);
  EXPECT_STREQ(cycleSettings->comment, "");

  // Unknown and empty keys change nothing.
  CycleSettings before = *cycleSettings;
  // The results differ in meaning: 1 for a value stored, 0 for a key not in the table, and -1 for
  // a known key whose value was refused.
  EXPECT_EQ(settingsApplyCfgEntry("*NO_SUCH_KEY", "5"), 0);
  EXPECT_EQ(settingsApplyCfgEntry("", "5"), 0);
  EXPECT_EQ(settingsApplyCfgEntry(nullptr, "5"), 0);
  EXPECT_TRUE(sameSettings(before, *cycleSettings));
}

// The value is 400 characters long. It is cut to kSettingsCfgValueSize - 1 characters so that the
// terminator fits, and the call still returns 1 without refusing it.
TEST_F(Settings, LongValuesAreCutNeverWrittenPast) {
  std::string longValue(400, 'p');
  EXPECT_EQ(settingsApplyCfgEntry("*APPROX", longValue.c_str()), 1);
  EXPECT_EQ(std::string(cycleSettings->approx), std::string(kSettingsCfgValueSize - 1, 'p'));
  // The neighbouring field is untouched.
  EXPECT_STREQ(cycleSettings->boundary, "");
}

TEST_F(Settings, CfgListAppliesItsNodesInOrder) {
  // Set beforehand so that an empty *COMMENT in the list is seen to clear the field, not merely to
  // leave the default empty.
  settingsApplyCfgEntry("*COMMENT", "set before");
  KvList* list = cfgReadFile(nullptr, KB_TEST_DATA_DIR "/flank/settings_job.CFG", kTagCall);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(settingsApplyCfgList(list), 1);
  kvFree(list);
  EXPECT_STREQ(cycleSettings->approx, "part model.3df");
  EXPECT_DOUBLE_EQ(cycleSettings->frradius, 6.0);  // the later line wins
  EXPECT_EQ(cycleSettings->frtyp, 3);
  EXPECT_DOUBLE_EQ(cycleSettings->frbogen, 1.5);
  EXPECT_STREQ(cycleSettings->tmp_dir, "/tmp/flank jobs");
  EXPECT_EQ(pointOf("*STARTPT"), (std::vector<double>{10, 20, 0}));
  EXPECT_EQ(cycleSettings->tilt_strategy, 2);
  EXPECT_EQ(cycleSettings->coll_check_5ax, 1);
  EXPECT_STREQ(cycleSettings->comment, "");
  EXPECT_DOUBLE_EQ(cycleSettings->sichebene, 100.0);

  // A value longer than the reader's buffer is cut at 255 characters.
  std::string longValue(300, 'v');
  KvList* nodes = kvAppend(nullptr, "*SURFACE", longValue.c_str(), kTagCall);
  nodes = kvAppend(nodes, "*NO_SUCH_KEY", "1", kTagCall);
  nodes = kvAppend(nodes, "*SICHDIST", "2.5", kTagCall);
  // An unknown key in the middle neither fails the list nor stops it: the result is 1 and the node
  // after it is applied.
  EXPECT_EQ(settingsApplyCfgList(nodes), 1);
  kvFree(nodes);
  EXPECT_EQ(std::string(cycleSettings->surface), std::string(255, 'v'));
  EXPECT_DOUBLE_EQ(cycleSettings->sichdist, 2.5);
  // A null list is an empty one and counts as success.
  EXPECT_EQ(settingsApplyCfgList(nullptr), 1);
}

// --- the settings file reader ------------------------------------------------

TEST_F(Settings, ReadFileAppliesEveryKnownLine) {
  // Gives the field a text that a line with the key alone has to clear.
  settingsApplyCfgEntry("*COMMENT", "set before");
  ASSERT_EQ(settingsReadFile(KB_TEST_DATA_DIR "/flank/settings_lines.cfg"), 1);
  EXPECT_DOUBLE_EQ(cycleSettings->frradius, 6.0);
  EXPECT_EQ(cycleSettings->frtyp, 3);
  EXPECT_EQ(cycleSettings->jobid, -2);
  // Leading blanks go, the comment goes, the blanks before it stay.
  EXPECT_STREQ(cycleSettings->surface, "part surface.kbx   ");
  // A word row from a file takes the first word only.
  EXPECT_STREQ(cycleSettings->tmp_dir, "/tmp/spill");
  EXPECT_EQ(pointOf("*STARTPT"), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(pointOf("*MIRROR_POS"), (std::vector<double>{4, 5, 0}));
  EXPECT_EQ(pointOf("*G0_COLOR_RGB"), (std::vector<double>{0, 1, 0}));
  EXPECT_DOUBLE_EQ(realOf("*HEAD_LENGTH2"), 12.0);
  EXPECT_DOUBLE_EQ(realOf("*DIAMETER4"), 7.5);
  // A key alone stores the empty text or 0.
  EXPECT_STREQ(cycleSettings->comment, "");
  EXPECT_DOUBLE_EQ(cycleSettings->sichdist, 0.0);
  // An indented line still takes the text after its key.
  EXPECT_STREQ(cycleSettings->apt, "out file.pof");
  EXPECT_EQ(cycleSettings->wkznummer, 17);
  // Keys the file does not name keep their values.
  EXPECT_DOUBLE_EQ(cycleSettings->sichebene, 100.0);
}

// The limit applies to the line as a whole, and the part beyond it must be thrown away. If it were
// read as a further line, the end of the long comment could set *FRTYP to 3.
TEST_F(Settings, ReadFileHandlesLineEndsCtrlZAndLongLines) {
  std::string content = "*FRRADIUS 2\r\n*SURFACE a b.kbx\r\n";
  // A long comment whose tail looks like a setting sets nothing.
  content += "#" + std::string(300, 'c') + " *FRTYP 3\r\n";
  // A long text is cut at the reader's limit.
  content += "*APPROX " + std::string(300, 'q') + "\n";
  // The ^Z byte (0x1a) ends the input as an end of file would, so the line behind it must leave
  // *SICHEBENE at its default of 100.
  content += "*SICHDIST 7\n\x1a*SICHEBENE 1\n";
  std::string path = writeTemp("settings_crlf.cfg", content);
  ASSERT_EQ(settingsReadFile(path.c_str()), 1);
  EXPECT_DOUBLE_EQ(cycleSettings->frradius, 2.0);
  EXPECT_STREQ(cycleSettings->surface, "a b.kbx");
  EXPECT_EQ(cycleSettings->frtyp, 1);
  // The line limit includes the key: "*APPROX " takes 8 characters, which leaves kSettingsLineMax
  // - 8 for the text.
  EXPECT_EQ(std::string(cycleSettings->approx), std::string(kSettingsLineMax - 8, 'q'));
  EXPECT_DOUBLE_EQ(cycleSettings->sichdist, 7.0);
  EXPECT_DOUBLE_EQ(cycleSettings->sichebene, 100.0);  // after the ^Z
  std::remove(path.c_str());
}

// 0 means that nothing was read, for a null path as well as a missing file, and the record keeps
// its defaults.
TEST_F(Settings, ReadFileOfAMissingFileReturnsZero) {
  EXPECT_EQ(settingsReadFile(KB_TEST_DATA_DIR "/flank/no_such_settings.cfg"), 0);
  EXPECT_EQ(settingsReadFile(nullptr), 0);
  EXPECT_DOUBLE_EQ(cycleSettings->frradius, 4.0);
}

TEST_F(Settings, ReadFileTakesOnlyRegularFilesAndAnyLineLength) {
  testsupport::TempDir dir;
  const std::string fifo = dir.file("settings.fifo");
  // Opening a FIFO for reading normally blocks until a writer comes, so the reader has to
  // recognise the file type without such an open.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(20);  // a FIFO or a device that were read would never end
  for (const std::string& name : {fifo, std::string("/dev/zero"), dir.path()})
    EXPECT_EQ(settingsReadFile(name.c_str()), 0) << name;
  // Cancels the timer. Left running, its signal would end the whole test program during some later
  // test.
  alarm(0);

  const std::string huge = dir.file("huge.cfg");
  // The line is given 48 MiB and the limit below is 24 MiB, so a reader that kept the whole line
  // in memory would fail. Reading has to go on in bounded pieces.
  testsupport::writeHugeLine(huge, "*APPROX ", size_t(48) << 20);
  testsupport::expectUnderMemoryLimit(size_t(24) << 20, [&] {
    return settingsReadFile(huge.c_str()) == 1 && std::strcmp(cycleSettings->approx, "") == 0;
  });
}

// --- scaling and reset -------------------------------------------------------

TEST_F(Settings, ScaleLengthsMultipliesLengthFieldsOnce) {
  // These fields get nonzero values first, because scaling a 0 would show nothing. *FACENORM is a
  // direction and must come through unchanged.
  settingsApplyCfgEntry("*STARTPT", "1 2 3");
  settingsApplyCfgEntry("*FACENORM", "0 0 1");
  settingsApplyCfgEntry("*LENGTH3", "10");
  settingsScaleLengths(2.0);
  const std::vector<std::pair<const char*, double>> scaled = {
      {"*FRRADIUS", 8},          {"*SICHEBENE", 200},     {"*PRECISION", 0.02},   {"*HOLDER_CLEARANCE", 1},
      {"*TOOL_LENGTH_INCR", 2},  {"*MAX_CLEAR_DIST", -2}, {"*HEAD_LENGTH2", 20}, {"*MACRO_SRAD", 6},
  };
  // *HEAD_LENGTH2 shares its field with *LENGTH3, so 10 must become 20. Scaling once per key would
  // give 40. Negative values are multiplied like others, as *MAX_CLEAR_DIST shows with -2.
  for (const auto& c : scaled) EXPECT_DOUBLE_EQ(realOf(c.first), c.second) << c.first;
  EXPECT_EQ(pointOf("*STARTPT"), (std::vector<double>{2, 4, 6}));
  // Angles, directions, counts and lengths of other kinds stay.
  EXPECT_DOUBLE_EQ(realOf("*TILT_ANGLE"), 5.0);
  EXPECT_DOUBLE_EQ(realOf("*FRLAENGE"), 40.0);
  EXPECT_DOUBLE_EQ(realOf("*EXTRA_TOL"), 0.01);
  EXPECT_EQ(pointOf("*FACENORM"), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(pointOf("*MIRROR_POS"), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(int16Of("*GRID_MAX"), 400);
}

// A new length field has to be added to the scaling and to the count below. Any field scaled by
// mistake, or left out, changes the count and fails the test.
TEST_F(Settings, ScaleLengthsTouchesExactlyTheLengthFields) {
  // Every number and point field 1; count the fields that scaling changes.
  for (int i = 0; i < kSettingsKeyCount; ++i) {
    const SettingsKey& row = SETTINGS_KEY_TABLE[i];
    void* field = settingsField(cycleSettings, row);
    if (row.type == kSettingsReal) *static_cast<double*>(field) = 1.0;
    if (row.type == kSettingsPoint) *static_cast<Vec3*>(field) = Vec3{1, 1, 1};
  }
  // With every real at 1 and a factor of 3, a field scaled once holds 3 and one scaled twice
  // through an alias would hold 9, which the equality checks below reject.
  settingsScaleLengths(3.0);
  // Offsets are collected instead of keys, so a field that two keys name is counted once.
  std::set<size_t> scaled;
  for (int i = 0; i < kSettingsKeyCount; ++i) {
    const SettingsKey& row = SETTINGS_KEY_TABLE[i];
    const void* field = settingsField(cycleSettings, row);
    if (row.type == kSettingsReal && *static_cast<const double*>(field) != 1.0) {
      EXPECT_EQ(*static_cast<const double*>(field), 3.0) << row.key;
      scaled.insert(row.offset);
    }
    if (row.type == kSettingsPoint) {
      const Vec3& p = *static_cast<const Vec3*>(field);
      // One changed component is enough to count the point as scaled, and then all three must be
      // 3. A point scaled in part fails.
      if (p.x != 1.0 || p.y != 1.0 || p.z != 1.0) {
        EXPECT_EQ((std::vector<double>{p.x, p.y, p.z}), (std::vector<double>{3, 3, 3})) << row.key;
        scaled.insert(row.offset);
      }
    }
  }
  // 97 keys, ten of them the second key of a field.
  EXPECT_EQ(scaled.size(), 87u);
  EXPECT_EQ(scaled.count(rowOf("*FACEPOINT").offset), 1u);
  EXPECT_EQ(scaled.count(rowOf("*NCKO_O").offset), 0u);
}

// Uses the general runResetAll instead of settingsResetRun, which shows that the settings take
// part in the reset between runs. A number, a text and a point are changed and the lengths scaled
// first, so *FRRADIUS goes from 45 back to 4.
TEST_F(Settings, EachRunStartsFromTheDefaults) {
  settingsApplyCfgEntry("*FRRADIUS", "9");
  settingsApplyCfgEntry("*SURFACE", "x.kbx");
  settingsApplyCfgEntry("*NCKO_X", "0 1 0");
  settingsScaleLengths(5.0);
  runResetAll();
  EXPECT_DOUBLE_EQ(cycleSettings->frradius, 4.0);
  EXPECT_STREQ(cycleSettings->surface, "");
  EXPECT_EQ(pointOf("*NCKO_X"), (std::vector<double>{1, 0, 0}));
  EXPECT_DOUBLE_EQ(cycleSettings->sichebene, 100.0);
  EXPECT_TRUE(sameSettings(*cycleSettings, settingsDefaults()));
}

// --- the mirror --------------------------------------------------------------

TEST_F(Settings, MirrorOnlyWhenAnOrientationIsGiven) {
  EXPECT_EQ(settingsApplyMirror(), 0);
  EXPECT_EQ(mirrorCurrent(), nullptr);
  settingsApplyCfgEntry("*MIRROR_POS", "0 0 5");
  settingsApplyCfgEntry("*MIRROR_ORI", "0 0 9e-6");
  // Each component is judged by itself: this vector is about 1.27e-5 long, more than the 1e-5 that
  // counts as given in the next test, yet it is treated as no orientation.
  settingsApplyCfgEntry("*JL_MIRROR_ORI", "-9e-6 9e-6 0");
  EXPECT_EQ(settingsApplyMirror(), 0);
  EXPECT_EQ(mirrorCurrent(), nullptr);

  // A tiny but not negligible normal: the plane z = 5.
  settingsApplyCfgEntry("*MIRROR_ORI", "0 0 2e-5");
  // The size of the normal does not matter once it counts as given. Reflection in z = 5 takes z =
  // 3 to 2 * 5 - 3 = 7 and leaves x and y alone.
  EXPECT_EQ(settingsApplyMirror(), 1);
  ASSERT_NE(mirrorCurrent(), nullptr);
  Vec3 p{1, 2, 3};
  mirrorPoint(&p);
  EXPECT_NEAR(p.x, 1, 1e-9);
  EXPECT_NEAR(p.y, 2, 1e-9);
  EXPECT_NEAR(p.z, 7, 1e-9);
  // A reflection turns a right-handed system into a left-handed one, hence the sign -1.
  EXPECT_EQ(mirrorOrientationSign(), -1);
}

// The second pair of keys is enough without the first. Its normal of 1e-5 is the smallest value
// used here that counts as given, and the plane x = 2 takes x = 3 to 2 * 2 - 3 = 1.
TEST_F(Settings, MirrorFromTheSecondPlaneAlone) {
  settingsApplyCfgEntry("*JL_MIRROR_POS", "2 0 0");
  settingsApplyCfgEntry("*JL_MIRROR_ORI", "1e-5 0 0");
  EXPECT_EQ(settingsApplyMirror(), 1);
  Vec3 p{3, 1, 1};
  mirrorPoint(&p);
  EXPECT_NEAR(p.x, 1, 1e-9);
  EXPECT_NEAR(p.y, 1, 1e-9);
  EXPECT_NEAR(p.z, 1, 1e-9);
}

TEST_F(Settings, MirrorThatCannotBeAllocatedIsAFailure) {
  settingsApplyCfgEntry("*MIRROR_ORI", "0 1 0");
  // From here on allocations fail, so the setting is applied before this line. The result is kept
  // in a variable and normal allocation restored with -1 before the checks run.
  memTestFailAfter(0);
  int result = settingsApplyMirror();
  memTestFailAfter(-1);
  EXPECT_EQ(result, -1);
  // After the failure no mirror is in force, so a caller that gets -1 has no half-built one to
  // remove.
  EXPECT_EQ(mirrorCurrent(), nullptr);
}

}  // namespace

// The cycle settings: every option of the cycle is a "*KEY value" setting.
//
// CycleSettings holds one field per key and SETTINGS_KEY_TABLE maps the key
// texts onto those fields; both are generated from the one list in
// settings_keys.def. Text lines reach the record through the CFG list reader
// (settingsApplyCfgList) or a settings file (settingsReadFile). The record is
// module-wide: it is filled on the cycle's thread before any parallel work and
// only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/vec.h"

struct KvList;

// Size of a text field: 256 characters and the terminating zero.
constexpr size_t kSettingsTextSize = 257;
// Size of the value buffer of the CFG list reader: 255 characters and the zero.
constexpr size_t kSettingsCfgValueSize = 256;
// A settings file line is handled up to this many characters.
constexpr size_t kSettingsLineMax = 256;

// Value type of a table row: how the converted value is stored.
enum SettingsValueType : int16_t {
  kSettingsInt16 = 0,  // truncated toward zero, 16 bits
  kSettingsReal = 1,   // double
  kSettingsText = 2,   // text of kSettingsTextSize bytes
  kSettingsInt32 = 3,  // truncated toward zero, 32 bits
  kSettingsPoint = 4,  // three doubles (a Vec3)
};

// Conversion of a table row: what part of a line becomes the value.
enum SettingsConversion : int16_t {
  kSettingsConvNumber = 0,        // the leading number of the value word
  kSettingsConvFirstWord = 1,     // the value word as it stands
  kSettingsConvRest = 2,          // the rest of the line, leading blanks removed
  kSettingsConvThreeNumbers = 15  // up to three numbers from the rest of the line
};

#define KB_SETTINGS_FIELD_INT16(field) int16_t field;
#define KB_SETTINGS_FIELD_INT32(field) int32_t field;
#define KB_SETTINGS_FIELD_REAL(field) double field;
#define KB_SETTINGS_FIELD_LENGTH(field) double field;
#define KB_SETTINGS_FIELD_TEXT(field) char field[kSettingsTextSize];
#define KB_SETTINGS_FIELD_WORD(field) char field[kSettingsTextSize];
#define KB_SETTINGS_FIELD_POINT(field) Vec3 field;
#define KB_SETTINGS_FIELD_LENGTH_POINT(field) Vec3 field;

// One field per settings key; aliases of a key share its field. Field names are
// the keys in lower case without the star ("*FRRADIUS" is `frradius`); an alias
// uses the field of the first key of its group ("*COLL_CHECK" is
// `coll_check_5ax`, see settings_keys.def).
struct CycleSettings {
#define KB_SETTING(key, field, kind, ...) KB_SETTINGS_FIELD_##kind(field)
#define KB_SETTING_ALIAS(key, field)
#include "flank/settings_keys.def"
#undef KB_SETTING
#undef KB_SETTING_ALIAS
};

#undef KB_SETTINGS_FIELD_INT16
#undef KB_SETTINGS_FIELD_INT32
#undef KB_SETTINGS_FIELD_REAL
#undef KB_SETTINGS_FIELD_LENGTH
#undef KB_SETTINGS_FIELD_TEXT
#undef KB_SETTINGS_FIELD_WORD
#undef KB_SETTINGS_FIELD_POINT
#undef KB_SETTINGS_FIELD_LENGTH_POINT

// One row of the key table.
struct SettingsKey {
  const char* key;           // with its star, upper case; null ends the table
  SettingsValueType type;    // how the value is stored
  SettingsConversion conversion;
  size_t offset;             // of the target field in CycleSettings
};

// Number of rows of SETTINGS_KEY_TABLE before the row with the null key.
constexpr int kSettingsKeyCount = 0
#define KB_SETTING(key, field, kind, ...) +1
#define KB_SETTING_ALIAS(key, field) +1
#include "flank/settings_keys.def"
#undef KB_SETTING
#undef KB_SETTING_ALIAS
    ;

// The key table in its fixed order, ended by a row whose key is null.
extern const SettingsKey SETTINGS_KEY_TABLE[kSettingsKeyCount + 1];

// The module-wide settings record. It holds its defaults at load and again
// after settingsResetRun().
extern CycleSettings* const cycleSettings;

// The defaults of every field.
const CycleSettings& settingsDefaults();
// Restores the defaults; called at the start of every run.
void settingsResetRun();

// Address of the field that `row` targets in `settings`.
inline void* settingsField(CycleSettings* settings, const SettingsKey& row) {
  return reinterpret_cast<char*>(settings) + row.offset;
}

// Index of the first row whose key equals `key` without regard to (ASCII)
// case; -1 when no row matches or `key` is null or empty.
int settingsFindKey(const char* key);

// Cuts `line` at its first carriage return or line feed, then at its first "#".
void settingsLineTrim(char* line);

// The first two blank-separated words of `line` into `key` and `value`, each
// cut to its buffer's size minus one; a missing word gives the empty text.
// Returns the position in `line` just past the key (its end, or its end and
// the one character behind it): the "rest" of the line.
const char* settingsLineSplit(const char* line, char* key, size_t keySize, char* value, size_t valueSize);

// Converts by the row's conversion code:
//   number:        numbers[0] = the leading number of `value` (0.0 when none)
//   first word:    nothing; `value` stays as it is
//   rest:          `value` = `rest` without its leading blanks (a `rest` of
//                  blanks only is copied whole); `rest` may be `value` itself
//   three numbers: up to three numbers of `rest` into numbers[0..2]; those the
//                  text does not give keep what `numbers` held
// Numbers are read in the C locale; a number that is not finite counts as none.
// Returns 0.
int settingsParseValue(int conversion, const char* rest, char* value, size_t valueSize, double numbers[3]);

// Stores a converted value into the row's field of `settings`; false (field
// unchanged) when the row's type is none of the five.
bool settingsStoreValue(CycleSettings* settings, const SettingsKey& row, const char* value,
                        const double numbers[3]);

// Numbered messages about a value that a row could not take as it stands; the
// text of either is "<key> <value>".
constexpr int kSettingsMsgBadNumber = 772;  // no number (or NaN, infinity): refused, the field unchanged
constexpr int kSettingsMsgClamped = 773;    // an integer beyond its type's range, stored clamped

// Receives each such value: the message number, the key as written and the
// value text. `user` is the readers' caller's own pointer.
using SettingsReport = void (*)(void* user, int message, const char* key, const char* value);

// Whether `text` is a value a number row may take: empty or blank (stored as
// 0), or a finite number in the C locale that fills its first word. Text that
// only begins with a number ("2OO", "12abc"), "nan", "inf" and overflows are
// not. For a point row (three numbers) each of the first three words that
// the text holds must be such a number.
bool settingsValueIsNumber(int conversion, const char* text);

// Applies one CFG key/value pair to the module-wide record: an empty or unknown
// key is skipped; the value (cut to 255 characters) is both the word and the
// rest of the line, so a word row takes the whole value. Returns 1 when a row
// took the value, 0 for a skipped key, -1 when a number row refused a value
// that is not a number (kSettingsMsgBadNumber). An integer beyond its type's
// range is stored clamped and reported as kSettingsMsgClamped. `report` may
// be null.
int settingsApplyCfgEntry(const char* key, const char* value, SettingsReport report = nullptr,
                          void* user = nullptr);

// Applies the nodes of a CFG list in list order (settingsApplyCfgEntry on each
// key and value; every node is applied, also after a refused one). Returns 1,
// or 0 when a value was refused.
int settingsApplyCfgList(const KvList* list, SettingsReport report = nullptr, void* user = nullptr);

// Applies the lines of a text file ("*KEY value", "#" starts a comment; CRLF
// and a trailing ^Z are accepted; a line is taken up to 256 characters, the
// rest of a longer line is dropped). Only a regular file is read. Returns 0
// when the file cannot be opened, -1 after the last line when a value was
// refused (reported like the CFG list's), else 1.
int settingsReadFile(const char* fileName, SettingsReport report = nullptr, void* user = nullptr);

// Multiplies every length field (the LENGTH and LENGTH_POINT rows of
// settings_keys.def) by `factor`.
void settingsScaleLengths(double factor);

// Creates the module-wide mirror from "*MIRROR_POS", "*MIRROR_ORI",
// "*JL_MIRROR_POS" and "*JL_MIRROR_ORI" (in that order). Returns 0 without a
// mirror when every component of both orientations is below 1e-5 in magnitude,
// 1 when the mirror was created, -1 when it could not be allocated (the run
// must not go on unmirrored then). The main driver frees it with mirrorFree().
int settingsApplyMirror();

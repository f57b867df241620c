#include "flank/settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/kvlist.h"
#include "framework/textio.h"
#include "geometry/mirror.h"
#include "platform/file.h"

namespace {

constexpr SettingsValueType kTypeOf_INT16 = kSettingsInt16;
constexpr SettingsValueType kTypeOf_INT32 = kSettingsInt32;
constexpr SettingsValueType kTypeOf_REAL = kSettingsReal;
constexpr SettingsValueType kTypeOf_LENGTH = kSettingsReal;
constexpr SettingsValueType kTypeOf_TEXT = kSettingsText;
constexpr SettingsValueType kTypeOf_WORD = kSettingsText;
constexpr SettingsValueType kTypeOf_POINT = kSettingsPoint;
constexpr SettingsValueType kTypeOf_LENGTH_POINT = kSettingsPoint;

constexpr SettingsConversion kConvOf_INT16 = kSettingsConvNumber;
constexpr SettingsConversion kConvOf_INT32 = kSettingsConvNumber;
constexpr SettingsConversion kConvOf_REAL = kSettingsConvNumber;
constexpr SettingsConversion kConvOf_LENGTH = kSettingsConvNumber;
constexpr SettingsConversion kConvOf_TEXT = kSettingsConvRest;
constexpr SettingsConversion kConvOf_WORD = kSettingsConvFirstWord;
constexpr SettingsConversion kConvOf_POINT = kSettingsConvThreeNumbers;
constexpr SettingsConversion kConvOf_LENGTH_POINT = kSettingsConvThreeNumbers;

// The kind of each field by its name, so that an alias row takes the type and
// conversion of the field it shares.
namespace field_kind {
struct Kind {
  SettingsValueType type;
  SettingsConversion conversion;
};
#define KB_SETTING(key, field, kind, ...) constexpr Kind field{kTypeOf_##kind, kConvOf_##kind};
#define KB_SETTING_ALIAS(key, field)
#include "flank/settings_keys.def"
#undef KB_SETTING
#undef KB_SETTING_ALIAS
}  // namespace field_kind

// Default setters by kind, used in a constant expression.
constexpr void setDefault(int16_t& field, double value) { field = static_cast<int16_t>(value); }
constexpr void setDefault(int32_t& field, double value) { field = static_cast<int32_t>(value); }
constexpr void setDefault(double& field, double value) { field = value; }
constexpr void setDefault(char (&field)[kSettingsTextSize], const char* text) {
  size_t i = 0;
  for (; text[i] != '\0' && i + 1 < kSettingsTextSize; ++i) field[i] = text[i];
  field[i] = '\0';
}
constexpr void setDefault(Vec3& field, double x, double y, double z) { field = Vec3{x, y, z}; }

static_assert(sizeof(Vec3) == 3 * sizeof(double), "a point field holds three doubles");

constexpr CycleSettings makeDefaults() {
  CycleSettings s{};
#define KB_SETTING(key, field, kind, ...) setDefault(s.field, __VA_ARGS__);
#define KB_SETTING_ALIAS(key, field)
#include "flank/settings_keys.def"
#undef KB_SETTING
#undef KB_SETTING_ALIAS
  return s;
}

constexpr CycleSettings kDefaults = makeDefaults();

// The module-wide record, constant-initialised with the defaults.
struct SettingsState {
  CycleSettings record = makeDefaults();
};
SettingsState settings;

constexpr const char* kBlanks = " \t\n\v\f\r";

bool isBlank(char c) { return c != '\0' && std::strchr(kBlanks, c) != nullptr; }

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (asciiUpper(*a) != asciiUpper(*b)) return false;
  }
  return *a == *b;
}

// Leading number of `text` in the C locale; false when there is none or it is
// not finite (an "inf" or an overflow is no usable setting).
bool leadingNumber(const char* text, const char** end, double* out) {
  char* stop = nullptr;
  double v = textToDouble(text, &stop);
  if (stop == text || !std::isfinite(v)) return false;
  *out = v;
  if (end) *end = stop;
  return true;
}

// Truncation toward zero into an integer range; a value beyond the range takes
// the nearest end of it.
template <typename Int>
Int truncateTo(double v, double lo, double hi) {
  if (!(v == v)) return 0;
  v = std::trunc(v);
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return static_cast<Int>(v);
}

// Whether the word at `p` (after its leading blanks) is one finite number in
// the C locale that ends with the word. `next` receives the position behind it.
bool wordIsNumber(const char* p, const char** next) {
  while (isBlank(*p)) ++p;
  char* stop = nullptr;
  const double v = textToDouble(p, &stop);
  if (stop == p || !std::isfinite(v)) return false;
  if (*stop && !isBlank(*stop)) return false;
  *next = stop;
  return true;
}

bool isIntegerRow(const SettingsKey& row) { return row.type == kSettingsInt16 || row.type == kSettingsInt32; }

bool isNumberRow(const SettingsKey& row) {
  return isIntegerRow(row) || row.type == kSettingsReal || row.type == kSettingsPoint;
}

// Whether the integer part of `v` lies outside the row's integer type.
bool beyondIntegerRange(const SettingsKey& row, double v) {
  if (!isIntegerRow(row) || !(v == v)) return false;
  const double t = std::trunc(v);
  if (row.type == kSettingsInt16) return t < INT16_MIN || t > INT16_MAX;
  return t < INT32_MIN || t > INT32_MAX;
}

// Checks, converts and stores one value of `row`. `check` is the text a number
// row must hold, `shown` the value text that a report names. 1 when the row
// took the value, 0 when its type is none of the five, -1 when it was refused.
int applyRow(const SettingsKey& row, const char* key, const char* check, const char* shown, const char* rest,
             char* value, size_t valueSize, double numbers[3], SettingsReport report, void* user) {
  if (isNumberRow(row) && !settingsValueIsNumber(row.conversion, check)) {
    if (report) report(user, kSettingsMsgBadNumber, key, shown);
    return -1;
  }
  settingsParseValue(row.conversion, rest, value, valueSize, numbers);
  if (beyondIntegerRange(row, numbers[0]) && report) report(user, kSettingsMsgClamped, key, shown);
  return settingsStoreValue(cycleSettings, row, value, numbers) ? 1 : 0;
}

// Copies `text` into `dest` of `size` bytes, cut at size - 1; the two may overlap.
void copyOverlapping(char* dest, size_t size, const char* text) {
  if (size == 0) return;
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memmove(dest, text, n);
  dest[n] = '\0';
}

// Copies the next blank-separated word at `p` into `out` (cut to its size) and
// returns the position just past the whole word.
const char* readWord(const char* p, char* out, size_t size) {
  while (isBlank(*p)) ++p;
  const char* start = p;
  while (*p && !isBlank(*p)) ++p;
  size_t n = static_cast<size_t>(p - start);
  if (size) {
    if (n > size - 1) n = size - 1;
    std::memcpy(out, start, n);
    out[n] = '\0';
  }
  return p;
}

}  // namespace

const SettingsKey SETTINGS_KEY_TABLE[kSettingsKeyCount + 1] = {
#define KB_SETTING(key, field, kind, ...) \
  {key, kTypeOf_##kind, kConvOf_##kind, offsetof(CycleSettings, field)},
#define KB_SETTING_ALIAS(key, field) \
  {key, field_kind::field.type, field_kind::field.conversion, offsetof(CycleSettings, field)},
#include "flank/settings_keys.def"
#undef KB_SETTING
#undef KB_SETTING_ALIAS
    {nullptr, kSettingsInt16, kSettingsConvNumber, 0},
};

CycleSettings* const cycleSettings = &settings.record;

const CycleSettings& settingsDefaults() { return kDefaults; }

void settingsResetRun() { settings.record = kDefaults; }

int settingsFindKey(const char* key) {
  if (!key || !*key) return -1;
  for (int i = 0; i < kSettingsKeyCount; ++i) {
    if (equalsNoCase(SETTINGS_KEY_TABLE[i].key, key)) return i;
  }
  return -1;
}

void settingsLineTrim(char* line) {
  if (!line) return;
  line[std::strcspn(line, "\r\n")] = '\0';
  line[std::strcspn(line, "#")] = '\0';
}

const char* settingsLineSplit(const char* line, char* key, size_t keySize, char* value,
                              size_t valueSize) {
  if (keySize) key[0] = '\0';
  if (valueSize) value[0] = '\0';
  if (!line) return "";
  const char* afterKey = readWord(line, key, keySize);
  readWord(afterKey, value, valueSize);
  // The rest of the line starts one character behind the key.
  return *afterKey ? afterKey + 1 : afterKey;
}

int settingsParseValue(int conversion, const char* rest, char* value, size_t valueSize,
                       double numbers[3]) {
  if (!rest) rest = "";
  switch (conversion) {
    case kSettingsConvNumber: {
      double v = 0.0;
      numbers[0] = (value && leadingNumber(value, nullptr, &v)) ? v : 0.0;
      break;
    }
    case kSettingsConvFirstWord:
      break;
    case kSettingsConvRest: {
      const char* p = rest;
      while (isBlank(*p)) ++p;
      if (value) copyOverlapping(value, valueSize, *p ? p : rest);
      break;
    }
    case kSettingsConvThreeNumbers: {
      const char* p = rest;
      for (int i = 0; i < 3; ++i) {
        double v = 0.0;
        if (!leadingNumber(p, &p, &v)) break;
        numbers[i] = v;
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

bool settingsStoreValue(CycleSettings* target, const SettingsKey& row, const char* value,
                        const double numbers[3]) {
  void* field = settingsField(target, row);
  switch (row.type) {
    case kSettingsInt16: {
      int16_t v = truncateTo<int16_t>(numbers[0], INT16_MIN, INT16_MAX);
      std::memcpy(field, &v, sizeof v);
      return true;
    }
    case kSettingsInt32: {
      int32_t v = truncateTo<int32_t>(numbers[0], INT32_MIN, INT32_MAX);
      std::memcpy(field, &v, sizeof v);
      return true;
    }
    case kSettingsReal:
      std::memcpy(field, &numbers[0], sizeof(double));
      return true;
    case kSettingsText:
      textCopyBounded(static_cast<char*>(field), kSettingsTextSize, value ? value : "");
      return true;
    case kSettingsPoint: {
      Vec3 v{numbers[0], numbers[1], numbers[2]};
      std::memcpy(field, &v, sizeof v);
      return true;
    }
  }
  return false;
}

bool settingsValueIsNumber(int conversion, const char* text) {
  if (!text) return true;
  const char* p = text;
  const int words = conversion == kSettingsConvThreeNumbers ? 3 : conversion == kSettingsConvNumber ? 1 : 0;
  for (int i = 0; i < words; ++i) {
    while (isBlank(*p)) ++p;
    if (!*p) break;  // fewer numbers: the components not given stay as they are
    if (!wordIsNumber(p, &p)) return false;
  }
  return true;
}

int settingsApplyCfgEntry(const char* key, const char* value, SettingsReport report, void* user) {
  int index = settingsFindKey(key);
  if (index < 0) return 0;
  const SettingsKey& row = SETTINGS_KEY_TABLE[index];
  // The one buffer is both the word and the rest of the line.
  char buffer[kSettingsCfgValueSize];
  textCopyBounded(buffer, sizeof buffer, value ? value : "");
  char shown[kSettingsCfgValueSize];
  textCopyBounded(shown, sizeof shown, buffer);
  // Missing components of a point are 0, never left over from another key.
  double numbers[3] = {0.0, 0.0, 0.0};
  const int taken = applyRow(row, key, shown, shown, buffer, buffer, sizeof buffer, numbers, report, user);
  return taken < 0 ? -1 : taken > 0 ? 1 : 0;
}

int settingsApplyCfgList(const KvList* list, SettingsReport report, void* user) {
  int result = 1;
  for (const KvList* node = list; node; node = node->next)
    if (settingsApplyCfgEntry(node->name, node->value, report, user) < 0) result = 0;
  return result;
}

int settingsReadFile(const char* fileName, SettingsReport report, void* user) {
  FILE* file = platformFileOpen(fileName, "rt");
  if (!file) return 0;
  int result = 1;
  std::string text;
  // A line longer than the reader's limit is handled up to the limit; the
  // rest of it is dropped, never taken for a line of its own.
  while (textReadLine(file, text, nullptr, kSettingsLineMax)) {
    char line[kSettingsLineMax + 1];
    textCopyBounded(line, sizeof line, text.c_str());
    settingsLineTrim(line);
    if (!line[0]) continue;
    char key[kSettingsLineMax + 1];
    char value[kSettingsTextSize];
    const char* rest = settingsLineSplit(line, key, sizeof key, value, sizeof value);
    int index = settingsFindKey(key);
    if (index < 0) continue;
    const SettingsKey& row = SETTINGS_KEY_TABLE[index];
    // A number row converts its value word; a point row the rest of the line.
    std::string word = value;
    const char* check = row.conversion == kSettingsConvThreeNumbers ? rest : word.c_str();
    const char* shown = check;
    while (isBlank(*shown)) ++shown;
    double numbers[3] = {0.0, 0.0, 0.0};
    const int taken = applyRow(row, key, check, shown, rest, value, sizeof value, numbers, report, user);
    if (taken < 0) result = -1;
    if (taken == 0) std::fputs("Wrong Token Type\n", stdout);
  }
  std::fclose(file);
  return result;
}

void settingsScaleLengths(double factor) {
  CycleSettings& s = settings.record;
#define KB_SETTINGS_SCALE_INT16(field)
#define KB_SETTINGS_SCALE_INT32(field)
#define KB_SETTINGS_SCALE_REAL(field)
#define KB_SETTINGS_SCALE_TEXT(field)
#define KB_SETTINGS_SCALE_WORD(field)
#define KB_SETTINGS_SCALE_POINT(field)
#define KB_SETTINGS_SCALE_LENGTH(field) s.field *= factor;
#define KB_SETTINGS_SCALE_LENGTH_POINT(field) s.field = vec3Scale(factor, s.field);
#define KB_SETTING(key, field, kind, ...) KB_SETTINGS_SCALE_##kind(field)
#define KB_SETTING_ALIAS(key, field)
#include "flank/settings_keys.def"
#undef KB_SETTING
#undef KB_SETTING_ALIAS
#undef KB_SETTINGS_SCALE_INT16
#undef KB_SETTINGS_SCALE_INT32
#undef KB_SETTINGS_SCALE_REAL
#undef KB_SETTINGS_SCALE_TEXT
#undef KB_SETTINGS_SCALE_WORD
#undef KB_SETTINGS_SCALE_POINT
#undef KB_SETTINGS_SCALE_LENGTH
#undef KB_SETTINGS_SCALE_LENGTH_POINT
}

int settingsApplyMirror() {
  const CycleSettings& s = settings.record;
  auto isNull = [](const Vec3& v) {
    return std::fabs(v.x) < kGeomTol && std::fabs(v.y) < kGeomTol && std::fabs(v.z) < kGeomTol;
  };
  if (isNull(s.mirror_ori) && isNull(s.jl_mirror_ori)) return 0;
  int created = mirrorCreate(s.mirror_pos, s.mirror_ori, s.jl_mirror_pos, s.jl_mirror_ori);
  return created > 0 ? 1 : (created < 0 ? -1 : 0);
}

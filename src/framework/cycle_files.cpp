/*
 * Fills the context's parameter and CFG lists from files and builds the program and tool frames
 * from them. Parameter mode reads the definition file first and the call file second, then derives
 * missing tool frame parameters from the program frame ones. CFG mode reads one file and turns a
 * few starred lines into parameters. The list functions return the list, which has to be stored
 * back into the context. The print handlers take their message file name from those parameters, so
 * the files must have been read before.
 */
#include "framework/cycle_files.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "framework/cfgfile.h"
#include "framework/csmat.h"
#include "framework/cycle_context.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/msgfile.h"
#include "framework/optfile.h"

namespace {

constexpr size_t kOptionNameSize = 256;  // "%s.def" and the -S name with ".pcf"
constexpr size_t kCfgNameSize = 512;     // the CFG file name with ".CFG"
constexpr size_t kEscapedSize = 512;     // the escaped frame comment

bool endsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// The name with `extension` appended when it is shorter than 4 characters or
// does not end with it (without regard to case).
std::string withExtension(const char* name, const char* extension) {
  std::string file = name;
  // With ".pcf", "part" becomes "part.pcf" and "part.PCF" stays as it is, while "part.txt" becomes
  // "part.txt.pcf".
  if (file.size() < 4 || !endsWithNoCase(file, extension)) file += extension;
  return file;
}

void setColumn(CsMat m, int column, const double v[3]) {
  for (int r = 0; r < 3; ++r) m[r][column] = v[r];
}

void columnOf(const CsMat m, int column, double v[3]) {
  for (int r = 0; r < 3; ++r) v[r] = m[r][column];
}

// Reads the three axes (unit vectors) and the origin of a frame into its columns.
void readFrame(const KvList* list, CsMat m, const char* const names[4], int firstOnly) {
  for (int column = 0; column < 4; ++column) {
    double v[3];
    // The reader starts from the column's present values, so a vector it leaves alone keeps what
    // the caller put there: the identity or the copied program frame.
    columnOf(m, column, v);
    if (column < 3)
      cfgReadUnitVector(list, names[column], firstOnly, v);
    else
      cfgReadVector(list, names[column], firstOnly, v);
    setColumn(m, column, v);
  }
}

const char* const kFrameCsNames[4] = {"frameCs_x", "frameCs_y", "frameCs_z", "frameCs_o"};
const char* const kToolCsNames[4] = {"toolCs_x", "toolCs_y", "toolCs_z", "toolCs_o"};
const char* const kNckoNames[4] = {"*NCKO_X", "*NCKO_Y", "*NCKO_Z", "*NCKO_O"};
const char* const kWzkoNames[4] = {"*WZKO_X", "*WZKO_Y", "*WZKO_Z", "*WZKO_O"};

}  // namespace

int cycleReadDefFiles(CycleContext* context) {
  if (context->definitionName) {
    std::string def = std::string(context->definitionName) + ".def";
    if (def.size() < kOptionNameSize) context->parameters = kvReadOptionFile(context->parameters, def.c_str(), kTagDefinition);
  }
  if (context->parameterFile) {
    std::string file = context->parameterFile;
    // The name "| stdin" goes to the reader unchanged; an appended extension would make it a
    // different name.
    if (file != "| stdin") file = withExtension(context->parameterFile, ".pcf");
    // A name that does not fit is read as a file that cannot be opened.
    if (file.size() < kOptionNameSize) context->parameters = kvReadOptionFile(context->parameters, file.c_str(), kTagCall);
  }

  // The contexts are static, so the frame restarts from the identity; otherwise axes of an earlier
  // run would remain.
  csMatIdentity(context->programFrame);
  readFrame(context->parameters, context->programFrame, kFrameCsNames, 1);

  csMatCopy(context->toolFrame, context->programFrame);
  for (int k = 0; k < 4; ++k) {
    // Only a gap is filled: with frameCs_o given and toolCs_o missing, toolCs_o receives the
    // frameCs_o text. A toolCs value that was given is kept, and a name missing in both stays
    // missing.
    if (kvHas(context->parameters, kToolCsNames[k]) || !kvHas(context->parameters, kFrameCsNames[k])) continue;
    char* value = kvGet(context->parameters, kFrameCsNames[k], nullptr);
    context->parameters = kvSet(context->parameters, kToolCsNames[k], value, kTagDerived);
    memFree(value);
  }
  readFrame(context->parameters, context->toolFrame, kToolCsNames, 1);
  return 1;
}

int cycleReadCfgFile(CycleContext* context) {
  if (context->parameterFile) {
    std::string file = withExtension(context->parameterFile, ".CFG");
    if (file.size() < kCfgNameSize) context->cfgList = cfgReadFile(context->cfgList, file.c_str(), kTagCall);
  }
  for (const KvList* node = context->cfgList; node; node = node->next) {
    if (!node->name || node->name[0] != '*') continue;
    if (std::strcmp(node->name, "*APT") == 0) {
      context->parameters = kvSet(context->parameters, "pofFilename", node->value, kTagDerived);
    } else if (std::strcmp(node->name, "*FRAME_ID") == 0) {
      context->parameters = kvSet(context->parameters, "zeroPointID", node->value, kTagDerived);
    } else if (std::strcmp(node->name, "*FRAME_COMMENT") == 0) {
      std::string escaped(4 * std::strlen(node->value) + 1, '\0');
      textEscape(&escaped[0], node->value);
      // The buffer was sized at four characters for each input character plus the zero. It is cut
      // back to the text actually written, then to at most 511 characters.
      escaped.resize(std::strlen(escaped.c_str()));
      if (escaped.size() > kEscapedSize - 1) escaped.resize(kEscapedSize - 1);
      context->parameters = kvSet(context->parameters, "frameComment", escaped.c_str(), kTagDerived);
    }
  }
  csMatIdentity(context->programFrame);
  readFrame(context->cfgList, context->programFrame, kNckoNames, 0);
  csMatCopy(context->toolFrame, context->programFrame);
  readFrame(context->cfgList, context->toolFrame, kWzkoNames, 0);
  return 1;
}

int cyclePrintSection(CycleContext* context, const char* name) {
  char* language = kvGet(context->parameters, "SystemLanguage", nullptr);
  char* file = kvGet(context->parameters, name, nullptr);
  int result = 0;
  if (file) result = msgFilePrint(file, language ? language : "???");
  memFree(language);
  memFree(file);
  return result;
}

int cyclePrintParameters(CycleContext* context) { return cyclePrintSection(context, "parameters"); }
int cyclePrintAlgorithm(CycleContext* context) { return cyclePrintSection(context, "algorithm"); }
int cyclePrintLayers(CycleContext* context) { return cyclePrintSection(context, "layers"); }

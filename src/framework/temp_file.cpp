#include "framework/temp_file.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "framework/textio.h"

void tempFileMakeName(char* name, size_t size, const char* directory, const char* extension) {
  if (!name || size == 0) return;
  std::string text = directory ? directory : "";
  if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
  text += textFormatString("%d", static_cast<int>(getpid()));
  text += '.';
  text += extension ? extension : "";
  textCopyBounded(name, size, text.c_str());
}

// The framework base's read methods (parameter mode and CFG mode) and the
// help-text handlers of the print switches.
#pragma once

struct CycleContext;

// Parameter mode: "%s.def" of the definition name (tag 13), then the -S file
// (".pcf" appended when missing, tag 21); then the program and tool frames.
int cycleReadDefFiles(CycleContext* context);
// CFG mode: the -S file (".CFG" appended when missing) into the CFG list, the
// parameters derived from it and the frames. Returns 1.
int cycleReadCfgFile(CycleContext* context);
// Prints the section of the message file named by the parameter `name` in the
// language of "SystemLanguage"; 1 when it gave lines.
int cyclePrintSection(CycleContext* context, const char* name);
int cyclePrintParameters(CycleContext* context);
int cyclePrintAlgorithm(CycleContext* context);
int cyclePrintLayers(CycleContext* context);

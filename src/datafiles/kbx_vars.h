// Scoped variables of a kbx file and the coordinate texts of an object record.
//
// The variable table holds the values of "v" records with the scoping rules of
// "{" and "}": closing a scope restores the values its variables had when it
// opened and forgets the variables first set inside it. It also keeps the
// counters from which objects and methods without an id get their numbers;
// both restart at 1 in every scope.
#pragma once

#include <cstdint>

#include "datafiles/kbx_record.h"
#include "framework/name_index.h"

struct KbxVarEntry {
  char* name;
  char* value;
  uint16_t depth;  // scope depth at which the variable lives
  KbxVarEntry* next;
};

// One open scope: the values that variables of outer scopes had before the
// scope changed them, newest first.
struct KbxScopeFrame {
  KbxVarEntry* shadows;
  KbxScopeFrame* next;
};

struct KbxVarTable {
  KbxVarEntry* variables;  // newest first; a name occurs once
  uint16_t depth;          // 1 at the outermost level
  KbxScopeFrame* scopes;   // innermost first
  int32_t objectCounter;
  int32_t methodCounter;
  // Scopes opened where no frame could be pushed (past the 16-bit depth, or out
  // of memory): the next as many closes only count them down, so the scopes
  // stay in step with the file.
  uint32_t unopened;
  NameIndex byName;  // the variables by name
  bool indexed;      // false once the index ran out of memory: lookups walk the list
  // Set when a change could not be made for lack of memory (a variable, a
  // shadow, a scope or a record's number): the table no longer says what the
  // file says, so the reader that owns it fails the read.
  bool outOfMemory;
};

constexpr const char* kKbxObjectCounterVar = "objectCounter";
constexpr const char* kKbxMethodCounterVar = "methodCounter";

// New table at depth 1, both counters 1; null when out of memory.
KbxVarTable* kbxVarsCreate();
void kbxVarsFree(KbxVarTable* table);

// Sets a variable. Ignored (0) for a null table, an empty or null name or value.
// 1 when an existing variable changed, 0 when a new one was created (or out of
// memory: nothing changed, outOfMemory set).
int kbxVarsSet(KbxVarTable* table, const char* name, const char* value);
// Heap copy of the value (the caller frees it), or null.
char* kbxVarsGet(KbxVarTable* table, const char* name);

// "{": 1, or 0 for a null table, at the 16-bit depth limit or out of memory
// (depth unchanged, nothing stored; the scope is counted so that its "}" closes
// nothing).
int kbxVarsPushScope(KbxVarTable* table);
// "}": 1, or 0 for a null table, at depth 1 (nothing changes), or when it
// closes a scope that could not be opened.
int kbxVarsPopScope(KbxVarTable* table);

// Numbers an object ("o") or method ("m") record: a record without id takes the
// counter's decimal text as its id (result 1, else 0); the counter advances in
// both cases. Records of other kinds are left alone (0).
int kbxVarsCountObject(KbxVarTable* table, KbxRecord* record);
int kbxVarsCountMethod(KbxVarTable* table, KbxRecord* record);

// Coordinate texts of an object record: a name and three "/"-separated parts of
// each of x, y and z, each at most 23 characters.
constexpr int kKbxXyzField = 24;
struct KbxXyzText {
  char name[kKbxXyzField];
  char x1[kKbxXyzField], y1[kKbxXyzField], z1[kKbxXyzField];
  char x2[kKbxXyzField], y2[kKbxXyzField], z2[kKbxXyzField];
  char x3[kKbxXyzField], y3[kKbxXyzField], z3[kKbxXyzField];
};

// Clears the record; each non-empty default goes into all three parts of its
// coordinate. Null defaults are allowed.
void kbxXyzInit(KbxXyzText* xyz, const char* defaultX, const char* defaultY, const char* defaultZ);

// Takes the one-letter parameters "o" (the name), "x", "y", "z" of the record;
// an empty part keeps the text that was there. Returns bit 1, 2, 4 for each of
// x, y, z that was seen.
int kbxXyzFromParams(KbxXyzText* xyz, const KbxRecord* record);

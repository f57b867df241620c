// Handler-driven reading of a whole kbx file: every record goes to a handler
// chosen by its kind and name (objects by class name, methods by method name,
// and one callback each for variables, scope opening and scope closing). The
// reader owns a scoped variable table, numbers objects and methods without an
// id, and lets a method handler read a long body from the stream itself.
#pragma once

#include <cstdint>

#include "datafiles/kbx_record.h"
#include "datafiles/kbx_vars.h"

// 1 lets the run go on; anything else stops it and becomes the run's result.
using KbxHandler = int (*)(KbxRecord* record, KbxVarTable* vars, void* userData);
// Called with the accepted header before the first record; 1 to go on.
using KbxHeaderCallback = int (*)(KbxHeader* header);

// Character trie of registered names; the k-th distinct name gets index k.
struct KbxTrieNode {
  char ch;
  int32_t index;  // 0 when no registered name ends here
  KbxTrieNode* parent;
  KbxTrieNode* next;   // next sibling; siblings by descending character
  KbxTrieNode* child;  // first child
};

struct KbxNameTrie {
  int32_t count;  // names registered so far
  KbxTrieNode* child;
};

// Index of an exactly matching registered name, else 0.
int kbxTrieLookup(const KbxNameTrie* trie, const char* name);
// Index of the name (a new one gets count + 1); 0 for an empty name, -1 when
// out of memory.
int kbxTrieInsert(KbxNameTrie* trie, const char* name);
void kbxTrieFree(KbxNameTrie* trie);

struct KbxReader {
  KbxVarTable* vars;
  KbxHandler onVariable;
  KbxHandler onScopeOpen;
  KbxHandler onScopeClose;
  KbxNameTrie objectNames;
  KbxHandler* objectHandlers;  // by trie index; slot 0 is the default handler
  int32_t objectSlots;
  KbxNameTrie methodNames;
  KbxHandler* methodHandlers;
  int32_t methodSlots;
  void* userData;
};

// A null callback is replaced by its default: variables go into the table,
// scopes open and close the table's scopes. Null when out of memory.
KbxReader* kbxReaderCreate(void* userData, KbxHandler onVariable, KbxHandler onScopeOpen, KbxHandler onScopeClose);
// Registers a handler for a class (method) name; null means the default
// handler, which accepts and ignores the record. 1, or 0 for a null reader, an
// empty name or out of memory.
int kbxReaderOnObject(KbxReader* reader, const char* className, KbxHandler handler);
int kbxReaderOnMethod(KbxReader* reader, const char* methodName, KbxHandler handler);

// Reads the file and dispatches its records. Returns 1 when the file was read
// to its end with every handler returning 1; 0 for a null reader, a file that
// cannot be opened or a rejected header; the first other result of a handler
// or of the header callback; or the negated KbxReadError when the file breaks
// off inside a record or has a syntax error, or when memory ran out (also in
// the variable table: -kKbxErrMemory).
int kbxReaderRun(const char* path, KbxReader* reader, KbxHeaderCallback headerCallback);

int kbxReaderFree(KbxReader* reader);

/*
 * Dispatches the records of a kbx file to registered handlers. A character trie turns a class or
 * method name into an index, and the index selects a slot in a handler table; index 0 stands for
 * an unknown name and leads to the default handler. Handlers are registered between
 * kbxReaderCreate and kbxReaderRun, which reads record by record and lets each handler's result
 * decide whether to go on. The variable table belongs to the reader and is not cleared by a run,
 * so a second run starts with what the first left there.
 */
#include "datafiles/kbx_reader.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/optfile.h"

namespace {

int defaultHandler(KbxRecord*, KbxVarTable*, void*) { return 1; }

// A custom onVariable replaces this, so it must store the variable itself if later handlers are to
// find it in the table.
int defaultVariable(KbxRecord* record, KbxVarTable* vars, void*) {
  kbxVarsSet(vars, record->name, record->text);
  return 1;
}

int defaultScopeOpen(KbxRecord*, KbxVarTable* vars, void*) {
  kbxVarsPushScope(vars);
  return 1;
}

int defaultScopeClose(KbxRecord*, KbxVarTable* vars, void*) {
  kbxVarsPopScope(vars);
  return 1;
}

// The child of `first`'s sibling chain with character `c`, or null.
KbxTrieNode* findSibling(KbxTrieNode* first, unsigned char c) {
  for (KbxTrieNode* n = first; n; n = n->next) {
    // Compared as unsigned, like in kbxTrieInsert, so that bytes above 127 follow the same order
    // and the early stop holds.
    unsigned char nc = static_cast<unsigned char>(n->ch);
    if (nc == c) return n;
    if (nc < c) break;  // siblings descend
  }
  return nullptr;
}

KbxTrieNode* nodeCreate(char c, KbxTrieNode* parent) {
  KbxTrieNode* n = static_cast<KbxTrieNode*>(memAllocZero(sizeof(KbxTrieNode)));
  if (n) {
    n->ch = c;
    n->parent = parent;
  }
  return n;
}

// Loops along the siblings and recurses only into children, so the depth is bounded by the longest
// name.
void nodesFree(KbxTrieNode* n) {
  while (n) {
    KbxTrieNode* next = n->next;
    nodesFree(n->child);
    memFree(n);
    n = next;
  }
}

// Handler registration shared by objects and methods.
int registerHandler(KbxNameTrie* names, KbxHandler** table, int32_t* slots, const char* name, KbxHandler handler) {
  int index = kbxTrieLookup(names, name);
  if (index == 0) index = kbxTrieInsert(names, name);
  // Covers both an empty name (0) and a failed allocation (-1).
  if (index <= 0) return 0;
  if (index >= *slots) {
    KbxHandler* grown = static_cast<KbxHandler*>(memAllocZero(sizeof(KbxHandler) * (static_cast<size_t>(index) + 1)));
    if (!grown) return 0;
    // Slot 0 is set again below on every call, so copying starts at 1.
    for (int32_t k = 1; k < *slots; ++k) grown[k] = (*table)[k];
    // A gap arises when an earlier name got its index but its table could not grow. If that
    // happened to name 1, name 2 makes a table of 3 slots with the default in slot 1.
    for (int32_t k = *slots > 1 ? *slots : 1; k < index; ++k) grown[k] = defaultHandler;
    memFree(*table);
    *table = grown;
    *slots = index + 1;
  }
  (*table)[index] = handler ? handler : defaultHandler;
  (*table)[0] = defaultHandler;
  return 1;
}

KbxHandler handlerFor(const KbxNameTrie* names, KbxHandler* table, int32_t slots, const char* name) {
  int index = name ? kbxTrieLookup(names, name) : 0;
  // A name whose table could not grow has an index past the end and is treated like an unknown
  // one.
  if (index <= 0 || index >= slots) index = 0;
  return table[index] ? table[index] : defaultHandler;
}

}  // namespace

int kbxTrieLookup(const KbxNameTrie* trie, const char* name) {
  if (!trie || !name || !name[0]) return 0;
  KbxTrieNode* level = trie->child;
  KbxTrieNode* node = nullptr;
  for (const char* p = name; *p; ++p) {
    node = findSibling(level, static_cast<unsigned char>(*p));
    if (!node) return 0;
    level = node->child;
  }
  // A mere prefix yields 0: with only Line registered, Lin ends on a node but counts as not found.
  return node->index;
}

int kbxTrieInsert(KbxNameTrie* trie, const char* name) {
  if (!trie || !name || !name[0]) return 0;
  // link points at the pointer to be changed, so a node goes in at the head of a chain or between
  // siblings in the same way. Adding List after Line shares L and i and puts s before n.
  KbxTrieNode** link = &trie->child;
  KbxTrieNode* parent = nullptr;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // place among the siblings, which descend by character
    while (*link && static_cast<unsigned char>((*link)->ch) > c) link = &(*link)->next;
    KbxTrieNode* node = *link;
    if (!node || static_cast<unsigned char>(node->ch) != c) {
      KbxTrieNode* fresh = nodeCreate(*p, parent);
      // Nodes added so far stay linked with index 0, so a lookup does not take them for names.
      if (!fresh) return -1;
      fresh->next = node;
      *link = fresh;
      node = fresh;
    }
    parent = node;
    link = &node->child;
  }
  // A name registered before keeps its index; a new one takes the next number, starting at 1.
  if (parent->index == 0) parent->index = ++trie->count;
  return parent->index;
}

void kbxTrieFree(KbxNameTrie* trie) {
  if (!trie) return;
  nodesFree(trie->child);
  trie->child = nullptr;
  trie->count = 0;
}

KbxReader* kbxReaderCreate(void* userData, KbxHandler onVariable, KbxHandler onScopeOpen, KbxHandler onScopeClose) {
  KbxReader* r = static_cast<KbxReader*>(memAllocZero(sizeof(KbxReader)));
  if (!r) return nullptr;
  r->vars = kbxVarsCreate();
  r->objectHandlers = static_cast<KbxHandler*>(memAllocZero(sizeof(KbxHandler)));
  r->methodHandlers = static_cast<KbxHandler*>(memAllocZero(sizeof(KbxHandler)));
  if (!r->vars || !r->objectHandlers || !r->methodHandlers) {
    kbxReaderFree(r);
    return nullptr;
  }
  r->objectHandlers[0] = defaultHandler;
  r->methodHandlers[0] = defaultHandler;
  r->objectSlots = r->methodSlots = 1;
  r->onVariable = onVariable ? onVariable : defaultVariable;
  r->onScopeOpen = onScopeOpen ? onScopeOpen : defaultScopeOpen;
  r->onScopeClose = onScopeClose ? onScopeClose : defaultScopeClose;
  r->userData = userData;
  return r;
}

int kbxReaderOnObject(KbxReader* reader, const char* className, KbxHandler handler) {
  if (!reader || !className || !className[0]) return 0;
  return registerHandler(&reader->objectNames, &reader->objectHandlers, &reader->objectSlots, className, handler);
}

int kbxReaderOnMethod(KbxReader* reader, const char* methodName, KbxHandler handler) {
  if (!reader || !methodName || !methodName[0]) return 0;
  return registerHandler(&reader->methodNames, &reader->methodHandlers, &reader->methodSlots, methodName, handler);
}

int kbxReaderRun(const char* path, KbxReader* reader, KbxHeaderCallback headerCallback) {
  if (!reader) return 0;
  KbxHeader header = {};
  FILE* stream = kbxOpen(path, &header);
  if (!stream) return 0;

  int last = 1;
  // Any result but 1 skips all records and is returned after the clean-up.
  if (headerCallback) last = headerCallback(&header);

  KbxRecord record = {};
  record.bodyStart = record.bodyEnd = -1;
  if (last == 1) {
    int rc;
    // As with the record reader's callers, the next record is read before the
    // last result is looked at.
    while ((rc = kbxReadRecord(stream, &record)) == 1 && last == 1) {
      switch (record.kind) {
        case 'm': {
          // A body that was not parsed into params is left to the handler, which finds the stream
          // at its start.
          if (!record.params && record.bodyStream && record.bodyStart >= 0)
            std::fseek(record.bodyStream, record.bodyStart, SEEK_SET);
          kbxVarsCountMethod(reader->vars, &record);
          KbxHandler h = handlerFor(&reader->methodNames, reader->methodHandlers, reader->methodSlots, record.name);
          last = h(&record, reader->vars, reader->userData);
          // Reading resumes behind the body, however much of it the handler consumed.
          if (record.bodyEnd >= 0) std::fseek(stream, record.bodyEnd, SEEK_SET);
          break;
        }
        case 'o': {
          kbxVarsCountObject(reader->vars, &record);
          KbxHandler h = handlerFor(&reader->objectNames, reader->objectHandlers, reader->objectSlots, record.name);
          last = h(&record, reader->vars, reader->userData);
          break;
        }
        case 'v': last = reader->onVariable(&record, reader->vars, reader->userData); break;
        case '{': last = reader->onScopeOpen(&record, reader->vars, reader->userData); break;
        case '}': last = reader->onScopeClose(&record, reader->vars, reader->userData); break;
        // Records of other kinds are passed over and the run goes on.
        default: break;
      }
      // A variable, scope or number the table could not hold makes every
      // later record read in another context than the file gives it.
      if (last == 1 && reader->vars->outOfMemory) last = -kKbxErrMemory;
    }
    // A file that breaks off or has a syntax error is a failed read, not a
    // complete one (unless a handler had already stopped the run).
    if (rc < 0 && last == 1) last = rc;
  }
  kbxRecordClear(&record);
  kbxHeaderClear(&header);
  fileCloseIfRegular(stream);
  return last;
}

int kbxReaderFree(KbxReader* reader) {
  if (!reader) return 0;
  kbxVarsFree(reader->vars);
  kbxTrieFree(&reader->objectNames);
  kbxTrieFree(&reader->methodNames);
  memFree(reader->objectHandlers);
  memFree(reader->methodHandlers);
  memFree(reader);
  return 1;
}

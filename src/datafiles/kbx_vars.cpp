#include "datafiles/kbx_vars.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "framework/mem.h"
#include "framework/textio.h"

namespace {

KbxVarEntry* findEntry(KbxVarTable* t, const char* name) {
  if (t->indexed) return static_cast<KbxVarEntry*>(nameIndexFind(&t->byName, name));
  for (KbxVarEntry* e = t->variables; e; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

// A variable joins the index; when the index cannot grow it is given up and
// lookups walk the list from then on.
void indexAdd(KbxVarTable* t, KbxVarEntry* e) {
  if (t->indexed && !nameIndexPut(&t->byName, e->name, e)) {
    nameIndexFree(&t->byName);
    t->indexed = false;
  }
}

void indexRemove(KbxVarTable* t, const KbxVarEntry* e) {
  if (t->indexed) nameIndexRemove(&t->byName, e->name);
}

void entryFree(KbxVarEntry* e) {
  memFree(e->name);
  memFree(e->value);
  memFree(e);
}

void entryListFree(KbxVarEntry* e) {
  while (e) {
    KbxVarEntry* next = e->next;
    entryFree(e);
    e = next;
  }
}

KbxVarEntry* entryCreate(const char* name, const char* value, uint16_t depth) {
  KbxVarEntry* e = static_cast<KbxVarEntry*>(memAllocZero(sizeof(KbxVarEntry)));
  if (!e) return nullptr;
  e->name = memStrDup(name);
  e->value = value ? memStrDup(value) : nullptr;
  if (!e->name || (value && !e->value)) {
    entryFree(e);
    return nullptr;
  }
  e->depth = depth;
  return e;
}

// Leading decimal integer of a text, 0 when there is none.
int32_t counterValue(const char* text) {
  if (!text) return 0;
  errno = 0;
  long v = textToLong(text, nullptr);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Sets the counter that a counter variable of this name stands for.
void syncCounter(KbxVarTable* t, const char* name, const char* value) {
  if (std::strcmp(name, kKbxObjectCounterVar) == 0) t->objectCounter = counterValue(value);
  if (std::strcmp(name, kKbxMethodCounterVar) == 0) t->methodCounter = counterValue(value);
}

void setCounterVar(KbxVarTable* t, const char* name, int32_t value) {
  char text[16];
  textFormat(text, sizeof text, "%d", static_cast<int>(value));
  kbxVarsSet(t, name, text);
}

int countRecord(KbxVarTable* t, int32_t* counter, KbxRecord* record) {
  int result = 0;
  if (!record->text) {
    char text[16];
    textFormat(text, sizeof text, "%d", static_cast<int>(*counter));
    record->text = memStrDup(text);
    result = record->text ? 1 : 0;
    if (!record->text) t->outOfMemory = true;
  }
  if (*counter < INT32_MAX) ++*counter;
  return result;
}

}  // namespace

KbxVarTable* kbxVarsCreate() {
  KbxVarTable* t = static_cast<KbxVarTable*>(memAllocZero(sizeof(KbxVarTable)));
  if (!t) return nullptr;
  t->depth = 1;
  t->objectCounter = 1;
  t->methodCounter = 1;
  nameIndexInit(&t->byName);
  t->indexed = true;
  kbxVarsSet(t, kKbxObjectCounterVar, "1");
  kbxVarsSet(t, kKbxMethodCounterVar, "1");
  if (!findEntry(t, kKbxObjectCounterVar) || !findEntry(t, kKbxMethodCounterVar)) {
    kbxVarsFree(t);
    return nullptr;
  }
  return t;
}

void kbxVarsFree(KbxVarTable* t) {
  if (!t) return;
  entryListFree(t->variables);
  while (t->scopes) {
    KbxScopeFrame* next = t->scopes->next;
    entryListFree(t->scopes->shadows);
    memFree(t->scopes);
    t->scopes = next;
  }
  nameIndexFree(&t->byName);
  memFree(t);
}

int kbxVarsSet(KbxVarTable* t, const char* name, const char* value) {
  if (!t || !name || !name[0] || !value || !value[0]) return 0;
  KbxVarEntry* e = findEntry(t, name);
  if (!e) {
    KbxVarEntry* fresh = entryCreate(name, value, t->depth);
    if (!fresh) {
      t->outOfMemory = true;
      return 0;
    }
    fresh->next = t->variables;
    t->variables = fresh;
    indexAdd(t, fresh);
    syncCounter(t, name, value);
    return 0;
  }
  char* copy = memStrDup(value);
  if (!copy) {
    t->outOfMemory = true;
    return 0;
  }
  if (e->depth < t->depth && t->depth > 1 && t->scopes) {
    // remember the outer value (and where it lives) for the scope's close
    KbxVarEntry* shadow = entryCreate(name, e->value, e->depth);
    if (!shadow) {
      memFree(copy);
      t->outOfMemory = true;
      return 0;
    }
    shadow->next = t->scopes->shadows;
    t->scopes->shadows = shadow;
  }
  syncCounter(t, name, value);
  memFree(e->value);
  e->value = copy;
  return 1;
}

char* kbxVarsGet(KbxVarTable* t, const char* name) {
  if (!t || !name || !name[0]) return nullptr;
  KbxVarEntry* e = findEntry(t, name);
  if (!e || !e->value) return nullptr;
  return memStrDup(e->value);
}

int kbxVarsPushScope(KbxVarTable* t) {
  if (!t) return 0;
  // Past the depth limit (or inside a scope that could not be opened) nothing
  // is stored: the scope is only counted.
  if (t->unopened > 0 || t->depth == UINT16_MAX) {
    if (t->unopened < UINT32_MAX) ++t->unopened;
    return 0;
  }
  // the outer scope resumes with its counters when this one closes
  setCounterVar(t, kKbxObjectCounterVar, t->objectCounter);
  setCounterVar(t, kKbxMethodCounterVar, t->methodCounter);
  KbxScopeFrame* frame = static_cast<KbxScopeFrame*>(memAllocZero(sizeof(KbxScopeFrame)));
  if (!frame) {
    ++t->unopened;
    t->outOfMemory = true;
    return 0;
  }
  frame->next = t->scopes;
  t->scopes = frame;
  ++t->depth;
  kbxVarsSet(t, kKbxObjectCounterVar, "1");
  kbxVarsSet(t, kKbxMethodCounterVar, "1");
  t->objectCounter = 1;
  t->methodCounter = 1;
  return 1;
}

int kbxVarsPopScope(KbxVarTable* t) {
  if (!t) return 0;
  if (t->unopened > 0) {
    --t->unopened;
    return 0;
  }
  if (t->depth <= 1 || !t->scopes) return 0;
  const uint16_t d = --t->depth;
  KbxScopeFrame* frame = t->scopes;
  t->scopes = frame->next;

  // Forget what was first set inside the scope. The list's depths never rise
  // from its front (a variable is created at the current depth, every deeper
  // one having been forgotten when its scope closed, and a restored variable
  // keeps its depth), so those variables are the front of the list. No
  // variable with a shadow is among them: shadows belong to outer variables.
  while (t->variables && t->variables->depth > d) {
    KbxVarEntry* e = t->variables;
    t->variables = e->next;
    indexRemove(t, e);
    entryFree(e);
  }

  // Put the shadows back, newest first, so the oldest (the value before the
  // scope) wins. A restored variable goes back to the depth it lived at, so a
  // variable of an outer scope survives the closing of intermediate scopes.
  KbxVarEntry* s = frame->shadows;
  while (s) {
    KbxVarEntry* next = s->next;
    uint16_t depth = s->depth < d ? s->depth : d;
    KbxVarEntry* e = findEntry(t, s->name);
    if (e) {
      memFree(e->value);
      e->value = s->value;
      e->depth = depth;
      s->value = nullptr;
      entryFree(s);
    } else {
      // behind the variables of deeper scopes, keeping the depth order
      s->depth = depth;
      KbxVarEntry** link = &t->variables;
      while (*link && (*link)->depth > depth) link = &(*link)->next;
      s->next = *link;
      *link = s;
      indexAdd(t, s);
    }
    s = next;
  }
  memFree(frame);

  KbxVarEntry* oc = findEntry(t, kKbxObjectCounterVar);
  KbxVarEntry* mc = findEntry(t, kKbxMethodCounterVar);
  if (oc) t->objectCounter = counterValue(oc->value);
  if (mc) t->methodCounter = counterValue(mc->value);
  return 1;
}

int kbxVarsCountObject(KbxVarTable* t, KbxRecord* record) {
  if (!t || !record || record->kind != 'o') return 0;
  return countRecord(t, &t->objectCounter, record);
}

int kbxVarsCountMethod(KbxVarTable* t, KbxRecord* record) {
  if (!t || !record || record->kind != 'm') return 0;
  return countRecord(t, &t->methodCounter, record);
}

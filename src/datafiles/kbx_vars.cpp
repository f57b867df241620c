#include "datafiles/kbx_vars.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "framework/mem.h"
#include "framework/textio.h"

namespace {

KbxVarEntry* findEntry(KbxVarTable* t, const char* name) {
  for (KbxVarEntry* e = t->variables; e; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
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

int countRecord(int32_t* counter, KbxRecord* record) {
  int result = 0;
  if (!record->text) {
    char text[16];
    textFormat(text, sizeof text, "%d", static_cast<int>(*counter));
    record->text = memStrDup(text);
    result = record->text ? 1 : 0;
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
  memFree(t);
}

int kbxVarsSet(KbxVarTable* t, const char* name, const char* value) {
  if (!t || !name || !name[0] || !value || !value[0]) return 0;
  KbxVarEntry* e = findEntry(t, name);
  if (!e) {
    KbxVarEntry* fresh = entryCreate(name, value, t->depth);
    if (!fresh) return 0;
    fresh->next = t->variables;
    t->variables = fresh;
    syncCounter(t, name, value);
    return 0;
  }
  char* copy = memStrDup(value);
  if (!copy) return 0;
  if (e->depth < t->depth && t->depth > 1 && t->scopes) {
    // remember the outer value (and where it lives) for the scope's close
    KbxVarEntry* shadow = entryCreate(name, e->value, e->depth);
    if (!shadow) {
      memFree(copy);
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
  // the outer scope resumes with its counters when this one closes
  setCounterVar(t, kKbxObjectCounterVar, t->objectCounter);
  setCounterVar(t, kKbxMethodCounterVar, t->methodCounter);
  if (t->depth == UINT16_MAX) return 0;
  KbxScopeFrame* frame = static_cast<KbxScopeFrame*>(memAllocZero(sizeof(KbxScopeFrame)));
  if (!frame) return 0;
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
  if (!t || t->depth <= 1 || !t->scopes) return 0;
  const uint16_t d = --t->depth;
  KbxScopeFrame* frame = t->scopes;
  t->scopes = frame->next;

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
      s->depth = depth;
      s->next = t->variables;
      t->variables = s;
    }
    s = next;
  }
  memFree(frame);

  // forget what was first set inside the scope
  KbxVarEntry** link = &t->variables;
  while (*link) {
    KbxVarEntry* e = *link;
    if (e->depth > d) {
      *link = e->next;
      entryFree(e);
    } else {
      link = &e->next;
    }
  }

  KbxVarEntry* oc = findEntry(t, kKbxObjectCounterVar);
  KbxVarEntry* mc = findEntry(t, kKbxMethodCounterVar);
  if (oc) t->objectCounter = counterValue(oc->value);
  if (mc) t->methodCounter = counterValue(mc->value);
  return 1;
}

int kbxVarsCountObject(KbxVarTable* t, KbxRecord* record) {
  if (!t || !record || record->kind != 'o') return 0;
  return countRecord(&t->objectCounter, record);
}

int kbxVarsCountMethod(KbxVarTable* t, KbxRecord* record) {
  if (!t || !record || record->kind != 'm') return 0;
  return countRecord(&t->methodCounter, record);
}

// Reader of the kbx data exchange file: the four-line header and the records
// that follow it (variables, objects with parameters, methods with bodies and
// scope brackets), one record per call.
//
// The reader interprets nothing; the scoped variable table (kbx_vars.h) and the
// handler-driven reader (kbx_reader.h) give records their meaning. All reader
// state is module-wide: one file is read at a time, on one thread.
#pragma once

#include <cstdint>
#include <cstdio>

// The fixed identification line that every exchange file begins with, and the
// version line's prefix.
constexpr const char* kKbxIdentLine = "Korbith Data Exchange File (c) Quillfern, 1993";
constexpr const char* kKbxVersionPrefix = "kBX-Version:";

// Longest path that "~" expansion may produce.
constexpr int kKbxMaxPath = 511;

// A method body of this many characters or more is not held in memory: the
// record carries the stream and the body's offsets instead.
constexpr int kKbxLongBody = 4352;

// Error codes of a failed record read; kbxReadRecord returns them negated.
enum KbxReadError {
  kKbxErrEof = 1,       // the file ends inside a record
  kKbxErrNoName = 2,    // ";" where a name was expected, or inside a parameter name
  kKbxErrChar = 11,     // a character not allowed at that place
  kKbxErrMemory = 91,   // out of memory while growing a token, body or list
};

// Header of an accepted file. Owned by the caller; zero it before the first
// kbxOpen. Its texts are heap strings, freed by kbxHeaderClear or by the next
// kbxOpen with the same header.
struct KbxHeader {
  char* title;
  int16_t versionMajor;
  int16_t versionMinor;
  char* subtitle;
};

// One parameter of an object (name and value), or the body of a method with a
// short body (name null).
struct KbxParam {
  char* name;
  char* value;  // null when the value was empty (except for the parameter "t")
  KbxParam* next;
};

// One record. Owned by the caller (usually on its stack, zeroed before first
// use); its contents are heap data that kbxRecordClear frees.
struct KbxRecord {
  int16_t kind;      // 'v', 'o', 'm', '{' or '}'; 0 when cleared
  char* name;        // variable name, object class or method name; null for scopes
  char* text;        // variable value, or the id of an object or method (null: no id)
  KbxParam* params;  // parameters in file order; a short method body is one entry
  FILE* bodyStream;  // a method body too long to hold: the stream it is in
  long bodyStart;    // offset of the long body's first character, else -1
  long bodyEnd;      // offset just after its closing ")", else -1
};

// Opens an exchange file and reads its header; the caller closes the stream
// with fileCloseIfRegular (framework/optfile.h). "| stdin" (exactly) reads
// standard input; any other path beginning with "|" fails; a leading "~" stands
// for $HOME. Returns the stream positioned after the header, or null when the
// path is refused, the file cannot be opened, `header` is null or the header is
// rejected (then the stream is closed again).
FILE* kbxOpen(const char* path, KbxHeader* header);

// Reads and checks the four header lines. 1 when accepted (version 0.x or 1.0
// with a title), else 0 with the header's texts freed (the version stays as
// scanned).
int kbxReadHeader(FILE* stream, KbxHeader* header);

// Frees the header's texts and sets its version to 0.0. A null header is ignored.
void kbxHeaderClear(KbxHeader* header);

// Clears `record` and reads the next record into it. Returns 1 with a record,
// 0 at the end of the file (or for a null stream or record), and the negated
// KbxReadError when the file breaks off inside a record or has a syntax error;
// then nothing is delivered and the stream stays after the offending character.
int kbxReadRecord(FILE* stream, KbxRecord* record);

// The error code of the last kbxReadRecord (0 when it succeeded or ended cleanly).
int kbxLastReadError();

// Frees the record's texts and parameters and resets it (kind 0, offsets -1).
// The body stream is not closed. A null record is ignored.
void kbxRecordClear(KbxRecord* record);

// 1 when `name` ends in ".kbx", the three letters in either case, else 0.
int kbxHasExtension(const char* name);

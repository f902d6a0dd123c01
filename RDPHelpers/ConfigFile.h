#pragma once
// Typed INI files: ReadCfg reads the keys of one section into typed variables a table describes;
// SearchCfg and the ini_read_* family read one key with a default; UpdateCfg and the ini_write_*
// family set one key by writing the whole file anew beside it and renaming it into place.
//
// Reading opens the file read-only and never creates it. Every destination carries its size. A line
// holds at most kCfgMaxLine bytes: a reader drops the rest of a longer one (so any file costs a
// bounded buffer), and a rewrite refuses such a file rather than lose its end. A rewrite is written to a uniquely named file in the same directory and
// replaces the original with one rename, so a reader sees the old file or the new one, never a part.
//
// Threads: reentrant; the file itself is not locked (two writers at once may lose a change).
#include <cstddef>
#include <cstdio>

enum CfgTypes {
    CfgString = 0,        // char buffer; a value in double quotes loses its first and last character
    CfgUnsignedChar = 1,  // decimal, its low byte (the numeric types read a leading decimal number)
    CfgUnsignedInt = 2,
    CfgInt = 3,
    CfgUnsignedLong = 4,
    CfgLong = 5,
    CfgDouble = 6,
    CfgBoolean = 7,       // int: 1 when the value starts with y, Y, t or T, else 0
    CfgIntList = 8,       // int array: tokens split at spaces, commas and tabs
};

// The longest line kept; no value a table reads comes near it.
const size_t kCfgMaxLine = 64 * 1024;

struct CfgStruct {
    const char* key;    // null ends a table
    void* destination;
    CfgTypes type;
    // Bytes of a CfgString buffer (the text is cut to fit with its NUL), ints of a CfgIntList array
    // (further tokens are dropped); the scalar types ignore it.
    size_t size;
};

// The number of values stored; -1 when the file cannot be opened for reading or the table holds an
// unknown type; -2 on a read error.
int ReadCfg(const char* path, const char* section, CfgStruct* table);
// The same from an open stream, from its position to its end; the stream stays open.
int ReadCfgFile(FILE* file, const char* section, CfgStruct* table);
int SearchCfg(const char* path, const char* section, const char* key, void* destination, CfgTypes type,
              size_t size = 0);

// The value when the key occurs exactly once in the section, else the default.
int ini_read_string(const char* section, const char* key, const char* defaultValue, char* destination, int size,
                    const char* path);
unsigned char ini_read_unsigned_char(const char* section, const char* key, unsigned char defaultValue,
                                     const char* path);
unsigned int ini_read_unsigned_int(const char* section, const char* key, unsigned int defaultValue, const char* path);
int ini_read_int(const char* section, const char* key, int defaultValue, const char* path);
unsigned long ini_read_unsigned_long(const char* section, const char* key, unsigned long defaultValue,
                                     const char* path);
long ini_read_long(const char* section, const char* key, long defaultValue, const char* path);
double ini_read_double(const char* section, const char* key, double defaultValue, const char* path);
int ini_read_boolean(const char* section, const char* key, int defaultValue, const char* path);

// 0 on success, -1 on any failure (the original file is then untouched), a line longer than
// kCfgMaxLine included.
int UpdateCfg(const char* path, const char* section, const char* key, const char* value);
int ini_write_string(const char* section, const char* key, const char* value, const char* path);
int ini_write_double(const char* section, const char* key, double value, const char* path);
int ini_write_boolean(const char* section, const char* key, int value, const char* path);
int ini_write_long(const char* section, const char* key, long value, const char* path);
int ini_write_unsigned_long(const char* section, const char* key, unsigned long value, const char* path);
int ini_write_unsigned_int(const char* section, const char* key, unsigned int value, const char* path);
// Decimal, as ini_read_unsigned_char reads it.
int ini_write_unsigned_char(const char* section, const char* key, unsigned char value, const char* path);
int ini_write_int(const char* section, const char* key, int value, const char* path);

// Replaces the extension of the file name in name (a buffer of size bytes) by at most three
// characters of newExt (leading dots skipped); a name without one gets a '.' first. Null, name
// unchanged, when oldExt is given and is not the current extension, or when the result does not fit.
char* chgext(char* name, size_t size, const char* oldExt, const char* newExt);

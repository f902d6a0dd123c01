#pragma once
// Path and directory helpers over wide paths with "/" separators; a path is absolute when it
// begins with "/". Path buffers hold QEL_MAX_PATH_BYTES (4096) characters.
//
// Threads: no shared state; the file system is the caller's to coordinate.
#include "General/PlatformCore/CStringT.h"

bool IsRelativePath(const wchar_t* path);
bool ClearFile(const wchar_t* path);  // creates or truncates
// Joins more onto an absolute base (a leading "." or ".." of base is dropped) with one "/".
// False, with base unchanged, for a relative base or a result of 4096 characters or more. An
// empty base takes more as it is.
bool PathAppend(wchar_t* base, const wchar_t* more);
// The folder of source (or of the module, which is the current directory): the text before its
// last "/" or "\", "/" for a file in the root, "." without a separator.
bool GetQ9ModuleFolder(const wchar_t* source, wchar_t* out, int size);
bool GetQ9CommonAppDataPath(wchar_t* out, const wchar_t* sub);
// A new empty file /tmp//qelXXXXXX; its name goes to out.
bool MakeTempPath(CStringT<wchar_t, char>* out);
// Creates every directory named by a prefix ending in "/"; the text after the last "/" is not
// created. Existing directories are fine.
bool RecursiveCreateDirectory(const CStringT<wchar_t, char>& path);
// Removes an absolute directory with everything in it; links are removed, not followed.
bool RecursiveDeleteDirectory(const wchar_t* path);
bool recursive_rmdir(char* path);

#pragma once
#include <cstdint>

namespace plat {

using FileHandle = std::intptr_t;
constexpr FileHandle kInvalidFile = -1;

// Files by Windows-style path ("d:\AOUT.DAT"). On Linux a drive letter maps to
// a directory under one sandbox root (see the README); paths that would leave
// it ("..") are refused.
FileHandle fileCreate(const char* path);  // create or truncate, read and write
FileHandle fileOpenRead(const char* path);
enum class SeekFrom { begin, current, end };
std::int64_t fileSeek(FileHandle file, std::int64_t offset, SeekFrom from);  // -1 on error
int fileRead(FileHandle file, void* buffer, int count);                       // -1 on error
int fileWrite(FileHandle file, const void* bytes, int count);                 // -1 on error
void fileClose(FileHandle file);
bool fileDelete(const char* path);

}  // namespace plat

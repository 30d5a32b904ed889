#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

using FileHandle = std::intptr_t;
constexpr FileHandle kInvalidFile = -1;

// Files by Windows-style path ("d:\AOUT.DAT"), UTF-8 text. On Linux a drive letter maps to
// a directory under one sandbox root (see the README); paths that would leave
// it ("..") are refused.
FileHandle fileCreate(const char* path);  // create or truncate, read and write
FileHandle fileOpenRead(const char* path);
enum class SeekFrom { begin, current, end };
std::int64_t fileSeek(FileHandle file, std::int64_t offset, SeekFrom from);  // -1 on error
int fileRead(FileHandle file, void* buffer, int count);                      // -1 on error
int fileWrite(FileHandle file, const void* bytes, int count);                // -1 on error
void fileClose(FileHandle file);
bool fileDelete(const char* path);

// As fileCreate, but a missing folder is never made: the create fails as it
// does on Windows, where fileCreate never makes one either.
FileHandle fileCreateInFolder(const char* path);
bool fileExists(const char* path);
bool folderExists(const char* path);  // a folder, not a file, of that name
// The system's text for the error of the calling thread's last failed file
// call; call it right after the failure.
void lastFileErrorText(char* out, std::size_t capacity);

}  // namespace plat

/*
 * Wraps the Win32 file API behind plat's FileHandle calls. Each call that takes a path first
 * converts its UTF-8 path to UTF-16 through WidePath and then calls the wide API. Handles pass
 * between FileHandle and HANDLE by reinterpret casts. Failure shows as kInvalidFile, -1 or false,
 * and the cause stays in the thread's last-error value. lastFileErrorText turns that value into
 * text, so it must run before any other call that could overwrite it.
 */
#include "platform/file.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/common/utf16.h"

namespace plat {
namespace {

HANDLE toHandle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

FileHandle fromHandle(HANDLE h) {
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, which is mapped to kInvalidFile so that
  // callers test for one sentinel only.
  return h == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(h);
}

// Paths are UTF-8: the wide calls reach every folder name, whatever the
// system's ANSI code page.
struct WidePath {
  wchar_t text[MAX_PATH * 4];
  bool ok;
  // ok is false when path is null or toUtf16 reports failure for it.
  explicit WidePath(const char* path) : ok(path && toUtf16(path, text, MAX_PATH * 4)) {
    // Setting the last error lets lastFileErrorText describe a null or unconvertible path like any
    // system failure.
    if (!ok) SetLastError(ERROR_INVALID_NAME);
  }
};

}  // namespace

FileHandle fileCreate(const char* path) {
  const WidePath wide(path);
  if (!wide.ok) return kInvalidFile;
  // CREATE_ALWAYS empties an existing file. While it is open, others may read it but not write it.
  return fromHandle(CreateFileW(wide.text, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle fileOpenRead(const char* path) {
  const WidePath wide(path);
  if (!wide.ok) return kInvalidFile;
  // Sharing write access lets a file that another process holds open for writing still be read.
  return fromHandle(CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::int64_t fileSeek(FileHandle file, std::int64_t offset, SeekFrom from) {
  if (file == kInvalidFile) return -1;
  // Any SeekFrom value other than begin or current maps to FILE_END.
  DWORD method = from == SeekFrom::begin     ? FILE_BEGIN
                 : from == SeekFrom::current ? FILE_CURRENT
                                             : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(toHandle(file), distance, &position, method)) return -1;
  return position.QuadPart;
}

int fileRead(FileHandle file, void* buffer, int count) {
  // A negative count, or a null buffer with a positive count, is refused before the system call. A
  // null buffer with a zero count passes. A successful read returns 0 at end of file.
  if (file == kInvalidFile || count < 0 || (!buffer && count > 0)) return -1;
  DWORD done = 0;
  if (!ReadFile(toHandle(file), buffer, static_cast<DWORD>(count), &done, nullptr)) return -1;
  return static_cast<int>(done);
}

int fileWrite(FileHandle file, const void* bytes, int count) {
  if (file == kInvalidFile || count < 0 || (!bytes && count > 0)) return -1;
  DWORD done = 0;
  if (!WriteFile(toHandle(file), bytes, static_cast<DWORD>(count), &done, nullptr)) return -1;
  return static_cast<int>(done);
}

void fileClose(FileHandle file) {
  if (file != kInvalidFile) CloseHandle(toHandle(file));
}

bool fileDelete(const char* path) {
  const WidePath wide(path);
  return wide.ok && DeleteFileW(wide.text) != 0;
}

FileHandle fileCreateInFolder(const char* path) {
  // Makes no missing folders: when the folder is absent, CreateFileW fails just as in fileCreate.
  return fileCreate(path);
}

bool fileExists(const char* path) {
  const WidePath wide(path);
  return wide.ok && GetFileAttributesW(wide.text) != INVALID_FILE_ATTRIBUTES;
}

bool folderExists(const char* path) {
  const WidePath wide(path);
  const DWORD attributes = wide.ok ? GetFileAttributesW(wide.text) : INVALID_FILE_ATTRIBUTES;
  // An existing file has attributes without FILE_ATTRIBUTE_DIRECTORY, so it gives false here but
  // true in fileExists.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void lastFileErrorText(char* out, std::size_t capacity) {
  if (!out || capacity == 0) return;
  // Read first, before FormatMessageW or snprintf can change the thread's last error.
  const DWORD error = GetLastError();
  out[0] = '\0';
  wchar_t text[256];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, 256, nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
  toUtf8(text, n, out, capacity);
  // When the system has no text for the code (n == 0), the numeric code is written instead.
  if (n == 0) std::snprintf(out, capacity, "system error %lu", static_cast<unsigned long>(error));
}

}  // namespace plat

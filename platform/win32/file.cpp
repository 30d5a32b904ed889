#include "platform/file.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace plat {
namespace {

HANDLE toHandle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

FileHandle fromHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(h);
}

}  // namespace

FileHandle fileCreate(const char* path) {
  if (!path) return kInvalidFile;
  return fromHandle(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle fileOpenRead(const char* path) {
  if (!path) return kInvalidFile;
  return fromHandle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::int64_t fileSeek(FileHandle file, std::int64_t offset, SeekFrom from) {
  if (file == kInvalidFile) return -1;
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
  return path && DeleteFileA(path) != 0;
}

FileHandle fileCreateInFolder(const char* path) {
  return fileCreate(path);
}

bool fileExists(const char* path) {
  return path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

void lastFileErrorText(char* out, std::size_t capacity) {
  if (!out || capacity == 0) return;
  const DWORD error = GetLastError();
  out[0] = '\0';
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, out, static_cast<DWORD>(capacity), nullptr);
  while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n' || out[n - 1] == ' ')) out[--n] = '\0';
  if (n == 0) std::snprintf(out, capacity, "system error %lu", static_cast<unsigned long>(error));
}

}  // namespace plat

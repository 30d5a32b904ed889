// Files of the Linux backend: a Windows path "d:\DIR\NAME" is the file
// <root>/d/DIR/NAME under one sandbox root (ZORV_DRIVE_ROOT, else
// ~/.local/share/zorv/drives). Names match case-insensitively, as on Windows,
// when the exact spelling does not exist.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace plat {

namespace {

std::string driveRoot() {
  // Uses ZORV_DRIVE_ROOT when it is set and not empty. Otherwise, e.g. with HOME=/home/u, the root
  // is /home/u/.local/share/zorv/drives; with no HOME it is under /tmp.
  if (const char* root = std::getenv("ZORV_DRIVE_ROOT"); root && *root) return root;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/zorv/drives";
}

bool exists(const std::string& path) {
  struct stat st;
  // True for any entry, file or directory.
  return stat(path.c_str(), &st) == 0;
}

// The existing entry of dir whose name equals name ignoring case, or name.
std::string matchCase(const std::string& dir, const std::string& name) {
  // The exact spelling wins without scanning. Otherwise the first entry that matches ignoring case
  // is used, in readdir order. With no match, name comes back as given, so a create uses the
  // caller's spelling.
  if (exists(dir + "/" + name)) return name;
  DIR* d = opendir(dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

bool makeDirectory(const std::string& path) {
  // EEXIST counts as success, even when the existing entry is not a directory.
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// Maps a Windows path to the sandbox; false for a path without a drive letter
// or one with a ".." component. With create, missing directories are made.
bool mapPath(const char* windowsPath, bool create, std::string* out) {
  // EINVAL is set first, so lastFileErrorText explains a refused path. A mapped path leaves errno
  // at 0.
  errno = EINVAL;
  if (!windowsPath) return false;
  std::string path(windowsPath);
  // At least four characters are needed: a letter, a colon, a separator and something more. "d:\"
  // alone is refused.
  if (path.size() < 4 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
      (path[2] != '\\' && path[2] != '/'))
    return false;
  std::vector<std::string> parts;
  std::size_t start = 3;
  // The bound is <= so that the last component after the final separator is taken. Doubled or
  // trailing separators and "." give empty parts, which are skipped: "d:\A\\B\" gives A, B.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    parts.push_back(part);
  }
  // A path made only of separators and dots names no file.
  if (parts.empty()) return false;
  std::string current = driveRoot();
  // Makes every ancestor of the root: for /home/u/x/drives it makes /home, /home/u and /home/u/x.
  // Starting at index 1 skips the leading slash. The root itself is made just below.
  if (create)
    for (std::size_t i = 1; i < current.size(); ++i)
      if (current[i] == '/') makeDirectory(current.substr(0, i));
  current += "/";
  // The drive letter is lowercased, so "D:" and "d:" are the same directory.
  current += static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
  if (create) {
    makeDirectory(driveRoot());
    makeDirectory(current);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name = matchCase(current, parts[i]);
    current += '/';
    current += name;
    // Only the folders are made, never the last component, which is the file itself.
    if (create && i + 1 < parts.size()) makeDirectory(current);
  }
  *out = current;
  errno = 0;
  return true;
}

}  // namespace

FileHandle fileCreate(const char* path) {
  std::string local;
  if (!mapPath(path, true, &local)) return kInvalidFile;
  // Missing folders were made by mapPath. fileCreateInFolder maps without create, so its open
  // fails on a missing folder.
  int fd = open(local.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd < 0 ? kInvalidFile : fd;
}

FileHandle fileOpenRead(const char* path) {
  std::string local;
  if (!mapPath(path, false, &local)) return kInvalidFile;
  int fd = open(local.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? kInvalidFile : fd;
}

std::int64_t fileSeek(FileHandle file, std::int64_t offset, SeekFrom from) {
  if (file < 0) return -1;
  int whence = from == SeekFrom::begin ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
  off_t at = lseek(static_cast<int>(file), static_cast<off_t>(offset), whence);
  return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

int fileRead(FileHandle file, void* buffer, int count) {
  if (file < 0 || count < 0) return -1;
  ssize_t n;
  do n = read(static_cast<int>(file), buffer, static_cast<std::size_t>(count));
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

int fileWrite(FileHandle file, const void* bytes, int count) {
  if (file < 0 || count < 0) return -1;
  const char* p = static_cast<const char*>(bytes);
  int done = 0;
  // Writes until all bytes are out. A later failure returns the count already written, and -1 only
  // when nothing was written. A count of 0 returns 0 without writing.
  while (done < count) {
    ssize_t n = write(static_cast<int>(file), p + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : -1;
    done += static_cast<int>(n);
  }
  return done;
}

void fileClose(FileHandle file) {
  if (file >= 0) close(static_cast<int>(file));
}

bool fileDelete(const char* path) {
  std::string local;
  if (!mapPath(path, false, &local)) return false;
  return unlink(local.c_str()) == 0;
}

FileHandle fileCreateInFolder(const char* path) {
  std::string local;
  if (!mapPath(path, false, &local)) return kInvalidFile;
  int fd = open(local.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd < 0 ? kInvalidFile : fd;
}

bool fileExists(const char* path) {
  std::string local;
  return mapPath(path, false, &local) && exists(local);
}

bool folderExists(const char* path) {
  std::string local;
  struct stat st;
  return mapPath(path, false, &local) && stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void lastFileErrorText(char* out, std::size_t capacity) {
  if (!out || capacity == 0) return;
  // errno is read first; any call that sets it between the failure and here changes the text.
  const int error = errno;
  std::snprintf(out, capacity, "%s", std::strerror(error));
}

}  // namespace plat

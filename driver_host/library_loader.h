#pragma once
#include <string>

namespace host {

// A shared library opened by file name, with its exports found by name.
// One implementation per system, chosen by CMake. Used from one thread; the
// library stays loaded until close() or destruction, so every pointer that
// symbol() returned is valid only until then.
class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // false with error() set when the file cannot be loaded. Loading runs the
  // library's own start-up code on the calling thread.
  bool open(const std::string& path);
  // nullptr when the library has no export of that name.
  void* symbol(const char* name) const;
  void close();
  bool isOpen() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace host

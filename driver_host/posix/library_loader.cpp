#include "driver_host/library_loader.h"

#include <dlfcn.h>

namespace host {

LoadedLibrary::~LoadedLibrary() {
  close();
}

bool LoadedLibrary::open(const std::string& path) {
  close();
  // A bare file name would make dlopen search the system paths; the host
  // always means the file it was given.
  std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "cannot load " + path;
    return false;
  }
  return true;
}

void* LoadedLibrary::symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

void LoadedLibrary::close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace host

#include "lib/dynload/dynload.h"

#include <dlfcn.h>

namespace zevo::dynload {

bool LazyLibrary::Load() {
  std::call_once(opened_, [this] {
    // RTLD_LOCAL: the library's symbols are reached through this handle only,
    // so they never take the place of the program's own.
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = ::dlerror();
      std::lock_guard lock(mutex_);
      error_ = std::string("cannot load ") + soname_ + ": " + (why != nullptr ? why : "not found");
    }
  });
  return handle_ != nullptr;
}

void* LazyLibrary::Symbol(const char* symbol) {
  if (!Load()) return nullptr;
  std::lock_guard lock(mutex_);  // dlerror's state is per thread, the text is shared
  ::dlerror();
  void* address = ::dlsym(handle_, symbol);
  if (address == nullptr) {
    const char* why = ::dlerror();
    error_ = std::string(soname_) + " has no " + symbol +
             (why != nullptr ? std::string(": ") + why : "");
  }
  return address;
}

std::string LazyLibrary::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::string LazyLibrary::LoadError() { return Load() ? "" : Error(); }

}  // namespace zevo::dynload

// A shared library opened when it is first needed rather than when the
// program starts, for the large libraries only some commands use: a command
// that never touches them does not pay for mapping and relocating them and
// everything they bring along.
#pragma once

#include <mutex>
#include <string>

namespace zevo::dynload {

class LazyLibrary {
 public:
  // `soname`: the name the dynamic loader is asked for ("libcurl.so.4").
  explicit LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Opens the library on the first call (later calls reuse it). False when it
  // could not be loaded; Error() says why.
  bool Load();
  // The address of `symbol` in the library, loading it first; nullptr when the
  // library or the symbol is missing (Error() says why).
  void* Symbol(const char* symbol);
  template <class Function>
  Function Resolve(const char* symbol) {
    return reinterpret_cast<Function>(Symbol(symbol));
  }
  // Why the library or one of its symbols could not be had ("cannot load
  // libcurl.so.4: libcurl.so.4: cannot open shared object file: ..."); empty
  // while nothing failed.
  std::string Error() const;
  // Loads the library; why it could not be loaded, or empty once it is.
  std::string LoadError();
  const char* Soname() const { return soname_; }

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
  mutable std::mutex mutex_;
  std::string error_;  // guarded by mutex_
};

}  // namespace zevo::dynload

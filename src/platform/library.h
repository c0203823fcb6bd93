// A loaded module library.
#ifndef QUORVEL_PLATFORM_LIBRARY_H_
#define QUORVEL_PLATFORM_LIBRARY_H_

#include <string>

namespace qv::platform {

// A loaded module library. Move-only; unloads on destruction.
class Library {
 public:
  Library() = default;
  ~Library() { Unload(); }
  Library(Library&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  Library& operator=(Library&& other) noexcept {
    if (this != &other) {
      Unload();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library at the full path and looks up symbol. On failure
  // nothing stays loaded and the thread's code is that of the failed step;
  // on success the thread's code is 0.
  bool Load(const std::string& path, const char* symbol, void** address);
  // The address of another symbol of the loaded library, or null.
  void* FindSymbol(const char* symbol) const;
  void Unload();
  // Forgets the library without unloading it: it stays loaded for the rest
  // of the process.
  void KeepLoaded() { handle_ = nullptr; }
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace qv::platform

#endif  // QUORVEL_PLATFORM_LIBRARY_H_

// SharedLibrary: a shared library loaded at run time, for the device libraries the programs use
// when they are installed (the vendor USB library, the CAPI library) and do without when not.
// Loading and looking up never abort: a missing library or operation is a result, with the
// loader's own message for the trace file.
//
// Threads: load and look up on one thread; the operations looked up may be called from any
// thread the library allows. The library stays loaded as long as the object lives.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the library by file name (searched as the system loader searches, LD_LIBRARY_PATH
  // included) or by path. False, with the loader's message in Error(), when it cannot be loaded.
  [[nodiscard]] bool Load(const std::string& name);
  [[nodiscard]] bool Loaded() const { return handle_ != nullptr; }

  // The address of an exported operation, null (with the loader's message in Error()) when the
  // library does not export it.
  [[nodiscard]] void* Symbol(const std::string& name);

  // Looks an operation up as the function type the caller gives; false when it is missing.
  template <typename Function>
  [[nodiscard]] bool Find(const std::string& name, Function*& function) {
    function = reinterpret_cast<Function*>(Symbol(name));
    return function != nullptr;
  }

  // The loader's message for the last failure of this object ("" when none).
  [[nodiscard]] const std::string& Error() const { return error_; }

  void Unload();

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform

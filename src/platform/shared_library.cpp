#include "platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace platform {
namespace {

std::string LoaderMessage(std::string_view fallback) {
  const char* message = ::dlerror();
  return message != nullptr ? std::string(message) : std::string(fallback);
}

}  // namespace

SharedLibrary::~SharedLibrary() { Unload(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool SharedLibrary::Load(const std::string& name) {
  Unload();
  error_.clear();
  if (name.empty()) {
    error_ = "no library name";
    return false;
  }
  // Every operation is resolved now, so a broken library fails here and not in the middle of a
  // session; its symbols stay out of the global namespace.
  handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = LoaderMessage("the library could not be loaded");
  return handle_ != nullptr;
}

void* SharedLibrary::Symbol(const std::string& name) {
  if (handle_ == nullptr) {
    error_ = "no library loaded";
    return nullptr;
  }
  (void)::dlerror();  // a null symbol is told from a missing one only by the message
  void* address = ::dlsym(handle_, name.c_str());
  if (address == nullptr) error_ = LoaderMessage("the library does not export " + name);
  return address;
}

void SharedLibrary::Unload() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace platform

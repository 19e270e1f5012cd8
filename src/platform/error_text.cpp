#include "platform/error_text.h"

#include <cstring>

namespace platform {

std::string ErrorText(int error) {
  // strerrordesc_np is glibc's untranslated description and, unlike strerror, safe on any thread.
  if (const char* text = ::strerrordesc_np(error); text != nullptr) return text;
  return "Unknown error " + std::to_string(error);
}

}  // namespace platform

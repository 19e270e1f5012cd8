#include "platform/memory_profile_store.h"

#include <charconv>

namespace platform {

int MemoryProfileStore::GetInt(std::string_view section, std::string_view key, int fallback) const {
  std::lock_guard guard(lock_);
  const auto found = values_.find(Key{section, key});
  if (found == values_.end()) return fallback;
  int value = 0;
  const std::string& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : fallback;
}

std::string MemoryProfileStore::GetString(std::string_view section, std::string_view key,
                                          std::string_view fallback) const {
  std::lock_guard guard(lock_);
  const auto found = values_.find(Key{section, key});
  return found == values_.end() ? std::string(fallback) : found->second;
}

bool MemoryProfileStore::WriteInt(std::string_view section, std::string_view key, int value) {
  return WriteString(section, key, std::to_string(value));
}

bool MemoryProfileStore::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::lock_guard guard(lock_);
  values_[Key{section, key}] = std::string(value);
  return true;
}

bool MemoryProfileStore::Contains(std::string_view section, std::string_view key) const {
  std::lock_guard guard(lock_);
  return values_.contains(Key{section, key});
}

void MemoryProfileStore::Clear() {
  std::lock_guard guard(lock_);
  values_.clear();
}

}  // namespace platform

// ProfileStore: the programs' settings, read and written by section and key as the registry
// profile functions did. Every section and key lives in profile_keys.h as a typed setting with the
// default its readers use. The programs back the store with a settings file; tests use the
// in-memory store. Implementations must allow calls from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct IntSetting {
  std::string_view section;
  std::string_view key;
  int fallback;
};

struct TextSetting {
  std::string_view section;
  std::string_view key;
  std::string_view fallback;
};

class ProfileStore {
 public:
  virtual ~ProfileStore() = default;

  // A key that does not exist reads as the fallback.
  [[nodiscard]] virtual int GetInt(std::string_view section, std::string_view key, int fallback) const = 0;
  [[nodiscard]] virtual std::string GetString(std::string_view section, std::string_view key,
                                              std::string_view fallback) const = 0;
  virtual bool WriteInt(std::string_view section, std::string_view key, int value) = 0;
  virtual bool WriteString(std::string_view section, std::string_view key, std::string_view value) = 0;

  [[nodiscard]] int Get(const IntSetting& s) const { return GetInt(s.section, s.key, s.fallback); }
  [[nodiscard]] std::string Get(const TextSetting& s) const { return GetString(s.section, s.key, s.fallback); }
  bool Write(const IntSetting& s, int value) { return WriteInt(s.section, s.key, value); }
  bool Write(const TextSetting& s, std::string_view value) { return WriteString(s.section, s.key, value); }
};

// The process's settings. Until a program installs its own store, an in-memory one serves.
[[nodiscard]] ProfileStore& Profile();

// Makes store the process's settings (nullptr: back to the built-in in-memory store). The caller
// keeps the store alive while it is installed.
void InstallProfile(ProfileStore* store);

}  // namespace platform

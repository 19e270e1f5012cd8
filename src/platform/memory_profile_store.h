// A ProfileStore held in memory: the tests' settings, and the programs' settings until they
// install their own. Guarded by a lock, so any thread may read and write.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/profile_store.h"

namespace platform {

class MemoryProfileStore final : public ProfileStore {
 public:
  [[nodiscard]] int GetInt(std::string_view section, std::string_view key, int fallback) const override;
  [[nodiscard]] std::string GetString(std::string_view section, std::string_view key,
                                      std::string_view fallback) const override;
  bool WriteInt(std::string_view section, std::string_view key, int value) override;
  bool WriteString(std::string_view section, std::string_view key, std::string_view value) override;

  [[nodiscard]] bool Contains(std::string_view section, std::string_view key) const;
  void Clear();

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex lock_;
  std::map<Key, std::string> values_;
};

}  // namespace platform

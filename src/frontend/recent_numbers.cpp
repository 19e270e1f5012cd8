#include "frontend/recent_numbers.h"

#include <algorithm>

#include "platform/profile_keys.h"

namespace {

std::string KeyOf(const RecentKeys& keys, int index) { return std::string(keys.prefix) + std::to_string(index + 1); }

const RecentKeys kNumbers{settings::kNumberSection, settings::kNumberKeyPrefix, settings::kNumberOrder};
const RecentKeys kAddresses{settings::kIpSection, settings::kIpKeyPrefix, settings::kIpOrder};

}  // namespace

int RecentList::Count() const {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return !e.empty(); }));
}

RecentList LoadRecent(const platform::ProfileStore& profile, const RecentKeys& keys) {
  RecentList list;
  int filled = 0;
  // Entries are shown newest first without gaps, whatever gaps an older version left in the file.
  for (int i = 0; i < RecentList::kSize; ++i) {
    std::string entry = profile.GetString(keys.section, KeyOf(keys, i), "");
    if (!entry.empty()) list.entries[static_cast<std::size_t>(filled++)] = std::move(entry);
  }
  list.order = profile.Get(keys.order);
  if (list.order < 0 || list.order >= std::max(filled, 1)) list.order = 0;
  return list;
}

void StoreRecent(platform::ProfileStore& profile, const RecentKeys& keys, const RecentList& list) {
  for (int i = 0; i < RecentList::kSize; ++i) {
    profile.WriteString(keys.section, KeyOf(keys, i), list.entries[static_cast<std::size_t>(i)]);
  }
  profile.Write(keys.order, list.order);
}

RecentList UseRecent(RecentList list, const std::string& text) {
  if (text.empty()) return list;
  const auto found = std::find(list.entries.begin(), list.entries.end(), text);
  if (found != list.entries.end()) {
    list.order = static_cast<int>(found - list.entries.begin());
    return list;
  }
  std::move_backward(list.entries.begin(), list.entries.end() - 1, list.entries.end());
  list.entries[0] = text;
  list.order = 0;
  return list;
}

const RecentKeys* RecentKeysOfLink(int connection_type) {
  switch (connection_type) {
    case settings::kConnectionIsdn:
    case settings::kConnectionModem: return &kNumbers;
    case settings::kConnectionTcp: return &kAddresses;
    default: return nullptr;
  }
}

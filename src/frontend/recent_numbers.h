// The five most recent dial numbers or IP addresses, newest first, and the index of the one shown
// when the user information page opens. Empty texts are never stored, and the stored index always
// points at the entry the user last used.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/profile_store.h"

struct RecentList {
  static constexpr int kSize = 5;
  std::array<std::string, kSize> entries;  // "NO1"/"IP1" first; empty ones only at the end
  int order = 0;

  // The list's entries as the combo box shows them (the non-empty ones, newest first).
  [[nodiscard]] int Count() const;
};

struct RecentKeys {
  std::string_view section;  // "NO_Section" or "IP_Section"
  std::string_view prefix;   // "NO" or "IP"
  platform::IntSetting order;
};

[[nodiscard]] RecentList LoadRecent(const platform::ProfileStore& profile, const RecentKeys& keys);
void StoreRecent(platform::ProfileStore& profile, const RecentKeys& keys, const RecentList& list);

// The list after Next with text: an entry already there keeps its place and becomes the one shown;
// a new one goes first and the oldest drops out; an empty text changes nothing.
[[nodiscard]] RecentList UseRecent(RecentList list, const std::string& text);

// The recent list of a link, or nothing for links without one.
[[nodiscard]] const RecentKeys* RecentKeysOfLink(int connection_type);

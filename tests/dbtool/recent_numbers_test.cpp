// The recent dial numbers and IP addresses as the user information page keeps them: newest first
// without gaps, a used entry remembered by its index, a new one in front with the oldest dropped,
// and an empty text never stored.
#include "frontend/recent_numbers.h"
#include "front_end_fixture.h"
#include "platform/profile_keys.h"

namespace frontend_test {
namespace recent_numbers_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class RecentNumbersTest : public FrontEndTest {
 protected:
  const RecentKeys& Numbers() { return *RecentKeysOfLink(settings::kConnectionIsdn); }

  void Store(const std::vector<std::string>& numbers, int order) {
    for (int i = 0; i < 5; ++i) {
      profile_.WriteString("NO_Section", "NO" + std::to_string(i + 1), i < static_cast<int>(numbers.size()) ? numbers[i] : "");
    }
    profile_.Write(settings::kNumberOrder, order);
  }

  std::vector<std::string> StoredKeys() {
    std::vector<std::string> keys;
    for (int i = 1; i <= 5; ++i) keys.push_back(profile_.GetString("NO_Section", "NO" + std::to_string(i), ""));
    return keys;
  }
};

TEST_F(RecentNumbersTest, ListsOfTheLinks) {
  EXPECT_EQ(RecentKeysOfLink(settings::kConnectionModem), RecentKeysOfLink(settings::kConnectionIsdn));
  EXPECT_EQ(RecentKeysOfLink(settings::kConnectionIsdn)->section, "NO_Section");
  EXPECT_EQ(RecentKeysOfLink(settings::kConnectionTcp)->section, "IP_Section");
  EXPECT_EQ(RecentKeysOfLink(settings::kConnectionSerial), nullptr);
  EXPECT_EQ(RecentKeysOfLink(settings::kConnectionUsb), nullptr);
}

TEST_F(RecentNumbersTest, EntriesLoadNewestFirstWithoutGapsAndTheShownIndexStaysInTheList) {
  struct Case {
    int stored_order;
    int loaded_order;
  };
  for (const Case c : {Case{0, 0}, Case{2, 2}, Case{3, 0}, Case{-1, 0}, Case{7, 0}}) {
    SCOPED_TRACE(c.stored_order);
    Store({"a", "", "c", "", "e"}, c.stored_order);

    const RecentList list = LoadRecent(profile_, Numbers());

    EXPECT_EQ(list.Count(), 3);
    EXPECT_THAT(list.entries, ElementsAre("a", "c", "e", "", ""));
    EXPECT_EQ(list.order, c.loaded_order);
  }
}

TEST_F(RecentNumbersTest, UsingATextMovesTheListAndTheStoredIndexPointsAtIt) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    int order_before;
    std::string used;
    std::vector<std::string> after;  // the five keys as stored
  };
  const Case cases[] = {
      {"a stored one", {"a", "b", "c", "d", "e"}, 0, "d", {"a", "b", "c", "d", "e"}},
      {"a new one in a full list", {"a", "b", "c", "d", "e"}, 4, "n", {"n", "a", "b", "c", "d"}},
      {"a new one in a short list", {"a", "b"}, 1, "n", {"n", "a", "b", "", ""}},
      {"a new one in an empty list", {}, 0, "n", {"n", "", "", "", ""}},
      {"a stored one after gaps", {"", "b", "", "d"}, 0, "d", {"b", "d", "", "", ""}},
      {"the same text in another case", {"abc"}, 0, "ABC", {"ABC", "abc", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.before, c.order_before);

    StoreRecent(profile_, Numbers(), UseRecent(LoadRecent(profile_, Numbers()), c.used));

    EXPECT_THAT(StoredKeys(), ElementsAreArray(c.after));
    const RecentList reloaded = LoadRecent(profile_, Numbers());
    EXPECT_EQ(reloaded.entries.at(static_cast<std::size_t>(reloaded.order)), c.used);
  }
}

TEST_F(RecentNumbersTest, AnEmptyTextChangesNothing) {
  for (const auto& before : {std::vector<std::string>{"a", "b"}, std::vector<std::string>{}}) {
    Store(before, 1);
    const RecentList loaded = LoadRecent(profile_, Numbers());

    const RecentList used = UseRecent(loaded, "");
    StoreRecent(profile_, Numbers(), used);

    EXPECT_EQ(used.entries, loaded.entries);
    EXPECT_EQ(used.order, loaded.order);
    EXPECT_EQ(LoadRecent(profile_, Numbers()).Count(), static_cast<int>(before.size()));
  }
}

}  // namespace recent_numbers_test
}  // namespace frontend_test

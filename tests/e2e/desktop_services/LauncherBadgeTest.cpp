// The badge as docks see it: a second connection on a private session bus watches the launcher
// entry signals that "badge" presentations send.
#include <memory>
#include <string>
#include <vector>

#include "BusPeer.h"
#include "DesktopFixture.h"
#include "host/desktop/LauncherBadge.h"
#include "support/PrivateBus.h"

namespace launcher_badge_test {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
const DesktopIdentity kIdentity{
    .displayName = "Corvel", .iconName = "corvel-demo", .desktopEntry = "corvel-demo"};

// A signal without a usable count keeps -1 here, which no case below expects, so it shows up as a
// mismatch. A missing count-visible reads as false, the same as a hidden badge.
struct Update {
  std::string uri;
  std::int64_t count = -1;
  bool visible = false;
};

// Rebuilds the list from all signals the dock has recorded so far, so its size only tells how many
// updates were seen since the start, not since the last call.
std::vector<Update> updates(const BusPeer& dock) {
  std::vector<Update> seen;
  for (const auto& s : dock.signals()) {
    // g_variant_get needs the type to match its format string, so signals of another shape are
    // skipped before it.
    if (s.member != "Update" || !g_variant_is_of_type(s.parameters, G_VARIANT_TYPE("(sa{sv})")))
      continue;
    Update u;
    GVariant* properties = nullptr;
    const char* uri = nullptr;
    // `&s` lends a pointer into the parameters, copied into u.uri below; `@a{sv}` hands over a
    // reference, hence the unref.
    g_variant_get(s.parameters, "(&s@a{sv})", &uri, &properties);
    u.uri = uri;
    gint64 count = -1;
    gboolean visible = FALSE;
    g_variant_lookup(properties, "count", "x", &count);
    g_variant_lookup(properties, "count-visible", "b", &visible);
    u.count = count;
    u.visible = visible;
    g_variant_unref(properties);
    seen.push_back(u);
  }
  return seen;
}

class LauncherBadgeTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    bus_ = std::make_unique<PrivateBus>();
    dock_ = std::make_unique<BusPeer>(bus_->address());
    // The watch is set before the badge exists, so that its first signal cannot be missed.
    dock_->watchSignals(kInterface);
    badge_ = std::make_unique<LauncherBadge>(glib(), kIdentity, BusAddress::at(bus_->address()));
    presenter().route("badge", [this](const Presentation& p) { badge_->showBadge(p); });
  }
  void TearDown() override {
    badge_.reset();
    finishGLib();
    dock_.reset();
    bus_.reset();
    DesktopFixture::TearDown();
  }
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<BusPeer> dock_;
  std::unique_ptr<LauncherBadge> badge_;
};

struct BadgeCase {
  nlohmann::json number;
  std::int64_t count;
  bool visible;
};

TEST_F(LauncherBadgeTest, EachBadgeIsSentAsTheLauncherEntryCount) {
  // The first one comes before the bus is there, as at launch: it goes out once it is.
  const std::vector<BadgeCase> cases = {
      {3, 3, true}, {12, 12, true}, {0, 0, false}, {-2, 0, false}, {1, 1, true}};
  Presenting::present("badge", {{"number", cases[0].number}});
  badge_->start();
  // Waiting here shows that the badge presented before start() goes out without the help of a
  // later one.
  ASSERT_TRUE(dock_->pumpUntil([&] { return !updates(*dock_).empty(); }));
  for (std::size_t i = 1; i < cases.size(); ++i)
    Presenting::present("badge", {{"number", cases[i].number}});
  ASSERT_TRUE(dock_->pumpUntil([&] { return updates(*dock_).size() >= cases.size(); }))
      << updates(*dock_).size() << " updates seen";
  auto seen = updates(*dock_);
  // One update per badge: 0 and then -2 both come out as count 0, hidden, and still make two
  // updates.
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].number.dump());
    EXPECT_EQ(seen[i].uri, "application://corvel-demo.desktop");
    EXPECT_EQ(seen[i].count, cases[i].count);
    EXPECT_EQ(seen[i].visible, cases[i].visible);
  }
  EXPECT_EQ(badge_->state().value("count", -1), 1);
  EXPECT_TRUE(badge_->state().value("available", false));
}

TEST_F(LauncherBadgeTest, ABadgeWithoutAWholeNumberIsRefusedWithALogLine) {
  badge_->start();
  // A string, a fraction and null. The 5 sent after them is the marker: once its update is in, a
  // list of exactly one shows that none of the three went out.
  for (const nlohmann::json& number : {nlohmann::json("7"), nlohmann::json(2.5), nlohmann::json()})
    Presenting::present("badge", {{"number", number}});
  Presenting::present("badge", {{"number", 5}});
  ASSERT_TRUE(dock_->pumpUntil([&] { return !updates(*dock_).empty(); }));
  auto seen = updates(*dock_);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].count, 5);
  EXPECT_EQ(log_.count("launcher badge: a badge without a whole number: ignored"), 3u);
}

}  // namespace launcher_badge_test

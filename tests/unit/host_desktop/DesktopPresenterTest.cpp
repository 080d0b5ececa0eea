// The desktop's presenter: the console sees everything, each kind's handler sees its own.
#include <gtest/gtest.h>

#include "host/desktop/DesktopPresenter.h"

namespace {

// Stands in for the console and, for presentations, keeps just the kind, in order of arrival.
struct Recorder : Presenter {
  std::vector<std::string> kinds;
  std::vector<std::vector<std::string>> withdrawals;
  void present(const Presentation& p) override { kinds.push_back(p.kind); }
  void withdrawn(const std::vector<std::string>& d) override { withdrawals.push_back(d); }
};

// "badge" has no handler and the one for "banner" throws, yet both must be in the console's list.
// The throw must also stay inside present, or the test would end there.
TEST(DesktopPresenter, EveryPresentationReachesTheConsoleAndItsKindsHandler) {
  auto console = std::make_shared<Recorder>();
  DesktopPresenter presenter(console);
  std::vector<std::string> urls, alerts;
  presenter.route("openURL", [&](const Presentation& p) { urls.push_back(p.fields["url"]); });
  presenter.route("alert", [&](const Presentation& p) { alerts.push_back(p.fields["title"]); });
  presenter.route("banner", [](const Presentation&) { throw std::runtime_error("no daemon"); });
  presenter.present({1, "openURL", {{"url", "https://store.example/app"}}});
  presenter.present({2, "alert", {{"title", "T"}}});
  presenter.present({3, "badge", {{"number", 2}}});
  presenter.present({4, "banner", {{"alertBody", "b"}}});
  EXPECT_EQ(console->kinds, (std::vector<std::string>{"openURL", "alert", "badge", "banner"}));
  EXPECT_EQ(urls, std::vector<std::string>{"https://store.example/app"});
  EXPECT_EQ(alerts, std::vector<std::string>{"T"});
  // A route taken away leaves the kind to the console.
  presenter.route("openURL", {});
  // An empty handler removes the route: the list of URLs stays at one while the console's count
  // goes from four to five.
  presenter.present({5, "openURL", {{"url", "x:y"}}});
  EXPECT_EQ(urls.size(), 1u);
  EXPECT_EQ(console->kinds.size(), 5u);
}

// Withdrawals have a single handler for the desktop, not one for each kind, and the console gets
// every list whether or not that handler succeeds.
TEST(DesktopPresenter, CancelledNotificationsReachTheConsoleAndTheDesktopsHandler) {
  auto console = std::make_shared<Recorder>();
  DesktopPresenter presenter(console);
  std::vector<std::vector<std::string>> desktop;
  presenter.onWithdrawn([&](const std::vector<std::string>& d) { desktop.push_back(d); });
  const std::vector<std::string> first = {"n1", "n3"}, second = {"n2"};
  presenter.withdrawn(first);
  // A handler that fails costs its own part only.
  presenter.onWithdrawn([](const std::vector<std::string>&) { throw std::runtime_error("gone"); });
  // The throwing handler has replaced the recording one, so the desktop's list keeps only {"n1",
  // "n3"}, while the console has both lists in order. The exception must not come out of this
  // call.
  presenter.withdrawn(second);
  EXPECT_EQ(desktop, std::vector<std::vector<std::string>>{first});
  EXPECT_EQ(console->withdrawals, (std::vector<std::vector<std::string>>{first, second}));
}

}  // namespace

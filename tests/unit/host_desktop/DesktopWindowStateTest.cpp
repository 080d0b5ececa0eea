// What the desktop does to the window, as the application-state steps the app is given.
#include <gtest/gtest.h>

#include "host/desktop/DesktopWindowState.h"

namespace {

using View = DesktopWindowState::View;

std::vector<std::string> names(const std::vector<DesktopWindowState::Step>& steps) {
  std::vector<std::string> out;
  for (auto s : steps) out.push_back(DesktopWindowState::name(s));
  return out;
}

constexpr View kFocused{true, true}, kUnfocused{true, false}, kHidden{false, false};

TEST(DesktopWindowState, EachChangeOfTheWindowGivesItsSteps) {
  struct Case {
    const char* name;
    std::vector<View> views;  // fed in order; the steps of the last one are checked
    std::vector<std::string> expected;
  } cases[] = {
      {"shown and focused as launched", {kFocused}, {}},
      {"repeated reports", {kUnfocused, kUnfocused}, {}},
      {"focus lost", {kUnfocused}, {"resign-active"}},
      {"focus back", {kUnfocused, kFocused}, {"become-active"}},
      {"minimised while focused", {kHidden}, {"enter-background"}},
      {"minimised after losing the focus", {kUnfocused, kHidden}, {"enter-background"}},
      {"restored with the focus", {kHidden, kFocused}, {"enter-foreground"}},
      {"restored behind another window",
       {kHidden, kUnfocused},
       {"enter-foreground", "resign-active"}},
      {"hidden twice", {kHidden, kHidden}, {}},
      // A hidden window has no say about the focus.
      {"focused while hidden", {kHidden, View{false, true}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopWindowState state;
    std::vector<DesktopWindowState::Step> last;
    for (const auto& v : c.views) last = state.observe(v);
    EXPECT_EQ(names(last), c.expected);
  }
}

TEST(DesktopWindowState, ClosingEndsTheAppOnceAndNothingFollows) {
  DesktopWindowState state;
  EXPECT_EQ(names(state.closed()), std::vector<std::string>{"terminate"});
  EXPECT_TRUE(state.closed().empty());
  EXPECT_TRUE(state.observe(kHidden).empty());
}

}  // namespace

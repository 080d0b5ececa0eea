/*
 * Registers a presenter that writes into the test's own vector and checks, from that one log, the
 * order of showing, the app's handler and the notice of an answer. The handler given to
 * Presenting::present writes to the same vector, so the position of its entry proves the sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uikit/Presenter.h"
#include "support/DeviceSandbox.h"

namespace {

// Shows nothing; keeps the order in which it hears of presentations and answers.
class ScreenInTwoPlaces : public Presenter {
 public:
  explicit ScreenInTwoPlaces(std::vector<std::string>& events) : events_(events) {}
  void present(const Presentation& p) override {
    events_.push_back("shown " + std::to_string(p.id));
  }
  void answered(std::uint64_t id) override { events_.push_back("answered " + std::to_string(id)); }

 private:
  std::vector<std::string>& events_;
};

TEST(Presenting, APresenterHearsOfEachAnswerOnceAfterTheAppHasTakenIt) {
  DeviceSandbox sandbox;
  std::vector<std::string> events;
  Presenting::setPresenter(std::make_shared<ScreenInTwoPlaces>(events));
  const auto first = Presenting::present(
      "alert", {{"title", "a"}}, [&](const nlohmann::json&) { events.push_back("app took it"); });
  // Without a handler nothing is pending for this id: answering it returns false and leaves no
  // "answered" entry.
  const auto second = Presenting::present("badge", {{"number", 2}});  // waits for nothing

  EXPECT_TRUE(Presenting::answer(first, {{"button", 0}}));
  EXPECT_FALSE(Presenting::answer(first, {{"button", 0}}));
  EXPECT_FALSE(Presenting::answer(second, {{"tap", true}}));
  // The presenter refers to a vector on this stack frame, so it is unregistered before the test
  // returns.
  Presenting::setPresenter(nullptr);

  const std::string a = std::to_string(first), b = std::to_string(second);
  EXPECT_EQ(events,
            (std::vector<std::string>{"shown " + a, "shown " + b, "app took it", "answered " + a}));
}

}  // namespace

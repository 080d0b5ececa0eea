// What a panel draws over the page goes from every panel once it has ended, wherever it ended:
// answered on the console, on another panel, by a flow or the desktop (straight to the
// presenter), or dismissed. The console's own output prints no such line: who answered knows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/phone/DeviceConsole.h"
#include "platform/foundation/BoundedJSON.h"
#include "platform/uikit/Presenter.h"
#include "support/DeviceSandbox.h"

namespace panel_presentations_test {

using nlohmann::json;
using namespace std::chrono_literals;

struct Panel {
  std::vector<json> events;
  // The events named `name` about the presentation `id`.
  std::size_t count(const std::string& name, std::uint64_t id) const {
    std::size_t n = 0;
    for (const auto& e : events)
      if (e.value("event", "") == name && e.value("presentation", json()) == json(id)) ++n;
    return n;
  }
  bool shows(std::uint64_t id) const {
    for (const auto& e : events)
      if (e.value("id", json()) == json(id) && e.value("event", "") != "reply") return true;
    return false;
  }
};

class PanelPresentations : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = ::open_memstream(&printed_, &printedBytes_);
    ASSERT_NE(out_, nullptr);
    console_ = std::make_shared<DeviceConsole>(DeviceConsole::Mode::Json, out_);
    Presenting::setPresenter(console_);
  }
  void TearDown() override {
    Presenting::setPresenter(nullptr);
    console_.reset();
    std::fclose(out_);
    std::free(printed_);
  }
  // The sink goes at the end of the case, before the panel it writes to.
  int open(Panel& panel) {
    const int sink = console_->addSink(
        [&panel](const std::string& line) { panel.events.push_back(ns::parseJSON(line)); },
        R"({"event":"hello"})");
    sinks_.push_back(sink);
    return sink;
  }
  void closeAll() {
    for (int sink : sinks_) console_->removeSink(sink);
    sinks_.clear();
  }
  std::string printed() {
    console_->flush(5s);
    std::fflush(out_);
    return std::string(printed_, printedBytes_);
  }

  DeviceSandbox sandbox_;
  std::FILE* out_ = nullptr;  // into printed_
  char* printed_ = nullptr;
  std::size_t printedBytes_ = 0;
  std::shared_ptr<DeviceConsole> console_;
  std::vector<int> sinks_;
};

TEST_F(PanelPresentations, WhatEndsElsewhereGoesFromEveryPanelAndIsNotReplayedToANewOne) {
  struct Case {
    const char* name;
    const char* kind;  // what is shown
    // Ends presentation `id`; `answering` is the sink of the panel that answers, if one does.
    void (*end)(DeviceConsole& console, std::uint64_t id, int answering);
    const char* event;  // what the other panels are told
  };
  const Case cases[] = {
      {"an alert answered on the console", "alert",
       [](DeviceConsole& c, std::uint64_t id, int) {
         c.execute("button " + std::to_string(id) + " 0");
       },
       "answered"},
      {"a composer answered on another panel", "composer",
       [](DeviceConsole& c, std::uint64_t id, int sink) {
         c.execute(json{{"cmd", "composer"}, {"id", id}, {"index", 1}}.dump(), sink);
       },
       "answered"},
      {"a share sheet answered by the desktop or a flow", "share",
       [](DeviceConsole&, std::uint64_t id, int) {
         Presenting::answer(id, {{"cancel", true}});
       },
       "answered"},
      {"a banner tapped on the console", "banner",
       [](DeviceConsole&, std::uint64_t id, int) {
         Presenting::answer(id, {{"tap", true}});
       },
       "answered"},
      {"an alert that goes without an answer", "alert",
       [](DeviceConsole&, std::uint64_t id, int) { Presenting::dismiss(id); }, "dismiss"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Panel watching, answering;
    open(watching);
    const int answeringSink = open(answering);
    std::vector<json> answers;
    const auto id = Presenting::present(c.kind, {{"title", "t"}, {"message", "m"}},
                                        [&answers](const json& a) { answers.push_back(a); });
    ASSERT_TRUE(watching.shows(id));
    c.end(*console_, id, answeringSink);
    EXPECT_EQ(answers.size(), std::string(c.event) == "answered" ? 1u : 0u);
    EXPECT_EQ(watching.count(c.event, id), 1u);
    EXPECT_EQ(answering.count(c.event, id), 1u) << "the answering panel is told too: harmless";
    // Once only, and never the other word.
    EXPECT_EQ(watching.count(std::string(c.event) == "answered" ? "dismiss" : "answered", id), 0u);
    // A panel that opens now draws nothing of it.
    Panel late;
    open(late);
    EXPECT_FALSE(late.shows(id));
    // Another answer finds nothing waiting, and tells nobody anything new.
    EXPECT_FALSE(Presenting::answer(id, {{"button", 0}}));
    EXPECT_EQ(watching.count("answered", id), std::string(c.event) == "answered" ? 1u : 0u);
    closeAll();
  }
  const std::string output = printed();
  EXPECT_EQ(output.find("\"answered\""), std::string::npos) << output;
  EXPECT_NE(output.find("\"dismiss\""), std::string::npos) << output;
}

}  // namespace panel_presentations_test

#include <gtest/gtest.h>

#include "ScriptedConnection.h"
#include "host/chromium/SwitchedConnection.h"

namespace switched_connection_test {

using nlohmann::json;

TEST(SwitchedConnectionTest, TheNextConnectionTakesTheCommandsAndHandsItsEventsToTheSameHandlers) {
  auto first = std::make_unique<ScriptedConnection>();
  auto* old = first.get();
  auto oldLog = old->log;
  SwitchedConnection switched(std::move(first));
  std::vector<std::string> events;
  switched.start(
      [&](const std::string& method, const json&, const std::string&) { events.push_back(method); },
      {});
  switched.send("Page.enable", json::object(), {}, {});
  old->emit("Page.loadEventFired", json::object());

  auto second = std::make_unique<ScriptedConnection>();
  auto* next = second.get();
  auto nextLog = next->log;
  switched.replace(std::move(second));
  // The old connection was shut down and let go; the new one is what the commands reach.
  EXPECT_TRUE(oldLog->destroyed.load());
  EXPECT_TRUE(switched.isOpen());
  DevToolsConnection::Result answered;
  switched.send("Runtime.enable", json::object(), {},
                [&](DevToolsConnection::Result r) { answered = std::move(r); });
  EXPECT_TRUE(answered.ok);
  EXPECT_EQ(nextLog->sent("Runtime.enable").size(), 1u);
  EXPECT_TRUE(oldLog->sent("Runtime.enable").empty());
  EXPECT_EQ(oldLog->sent("Page.enable").size(), 1u);
  next->emit("Page.frameNavigated", json::object());
  EXPECT_EQ(events, (std::vector<std::string>{"Page.loadEventFired", "Page.frameNavigated"}));
  // Closing reaches the connection of now.
  switched.closeCommands();
  EXPECT_FALSE(switched.isOpen());
}

}  // namespace switched_connection_test

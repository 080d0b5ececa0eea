#pragma once
// One step of a flow, checked and ready to run: what the runner does and what it waits for.
// Made only by FlowVocabulary, which is the one place that checks a step's arguments.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

struct FlowStep {
  enum class Kind {
    Command,           // a console command sent as it is: command
    TapOn,             // the element showing text is tapped: text
    AssertVisible,     // the page shows text: text
    AssertNotVisible,  // the page no longer shows text: text
    AssertTrue,        // a script of the page becomes true: text
    ExpectEvent,       // a console event whose fields hold match: event, match
    ExpectBadge,       // the device's badge is number
    ExpectLog,         // a log line matches the pattern: text
    ExpectNone,        // no event named event comes for seconds
    AnswerAlert,       // the latest alert's button named text is tapped
    TapBanner,         // the latest banner (or the one whose body is text) is tapped
    Composer,          // the composer ends: number (0 cancelled, 1 sent, 2 failed)
    Share,             // the share sheet's target text is chosen
    ShareCancel,       // the share sheet is cancelled
    Restart,           // the host ends and starts again on the same device
    Wait,              // seconds pass
    Clock,             // the device clock moves by seconds
    Store,             // the runner's store lists record from now on
  };
  Kind kind = Kind::Command;
  std::string name;                  // the step's word, as written
  int line = 0;                      // in the flow file, 1-based
  std::string source;                // the step as written, one line, for reports
  nlohmann::json command = nullptr;  // Command
  std::string text;
  nlohmann::json record = nullptr;  // Store: {version, trackViewUrl}; null: the store lists none
  std::string event;                // ExpectEvent, ExpectNone
  nlohmann::json match = nlohmann::json::object();  // ExpectEvent: field -> wanted value
  long number = 0;
  double seconds = 0;
  bool hasText = false;           // TapBanner: a body was named
  bool fromNotification = false;  // Restart: launched from the last delivered notification
  std::chrono::milliseconds within{5000};

  // Whether the step reads or touches the page (the page must have loaded first).
  bool touchesPage() const {
    if (kind == Kind::Command) {
      static const char* const pageCommands[] = {"tap", "drag", "scroll", "type",
                                                 "key", "eval", "rotate"};
      for (const char* c : pageCommands)
        if (command.value("cmd", "") == c) return true;
      return false;
    }
    return kind == Kind::TapOn || kind == Kind::AssertVisible || kind == Kind::AssertNotVisible ||
           kind == Kind::AssertTrue;
  }
};

#pragma once
// One line of the device console's input, in either form: words for people
// ("button 3 1", "eval document.title") or one JSON object for scripts
// ({"cmd":"button","id":3,"index":1}). Parsing checks everything a command needs, so a line that
// is not a command is refused before anything happens.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

struct ConsoleCommandParse;

struct ConsoleCommand {
  enum class Kind {
    Home,           // the home button
    Reopen,         // back to the app
    MemoryWarning,  //
    OpenURL,        // another app opens a URL (the entry that the delegate provides)
    HandleURL,      // the same, through the older one-argument entry
    PushToken,      // push registration succeeds with the device's token
    PushFail,       // push registration fails: text
    TapBanner,      // a delivered notification's banner is tapped: name
    Button,         // an alert's button: id, index, and for a prompt the typed text
    Composer,       // the composer's outcome: id, index (0 cancelled, 1 sent, 2 failed)
    CanSendText,    // whether the device can send text messages: on
    Share,          // a share target is chosen: id, text
    ShareCancel,    // the share sheet is cancelled: id
    State,          // the device state as JSON
    Eval,           // a script in the page: text
    Screenshot,     // the screen as PNG to a file: text
    ClearCaches,    // the URL cache, the image loader's caches and the browser's cache
    Tap,            // a touch tap at (x, y)
    Drag,           // a touch drag from (x, y) to (x2, y2) over ms
    Scroll,         // a wheel gesture by (dx, dy) at (x, y), or the viewport's centre
    Type,           // text typed into the focused element
    Key,            // one key: text (its name)
    Rotate,         // the device turns: text (the orientation's name)
    Clock,          // the device's clock moves forward: seconds
    Quit,
    Help,
  };
  Kind kind = Kind::Help;
  std::uint64_t id = 0;  // a presentation
  long index = 0;
  std::string text;       // URL, script, path, error text, target, banner id, typed text
  bool hasText = false;   // Button: text was typed (a prompt's answer)
  bool on = false;        // CanSendText
  std::string source;     // the opening application for OpenURL
  double x = 0, y = 0;    // Tap, Drag (its start), Scroll (when hasPoint)
  double x2 = 0, y2 = 0;  // Drag's end
  double dx = 0, dy = 0;  // Scroll
  bool hasPoint = false;  // Scroll: x, y were given
  long ms = 300;          // Drag's duration
  double seconds = 0;     // Clock: how far

  // Bounds of what input commands carry; coordinates are checked against the viewport later.
  static constexpr double kMaxMagnitude = 100000;
  static constexpr long kMaxDragMs = 10000;
  static constexpr std::size_t kMaxTypedBytes = 64 * 1024;
  // The clock moves forward only, by at most a year at a time.
  static constexpr double kMaxClockSeconds = 365.0 * 24 * 3600;

  // "+5s", "+250ms", "2m", "+1.5h": seconds, or none when the text is not such a duration.
  static std::optional<double> parseDuration(std::string_view text);

  // The command, or the one-line reason the line is not one.
  static ConsoleCommandParse parse(std::string_view line);
  static std::string name(Kind kind);
  // The readable form's summary, one command a line.
  static std::string help();
};

struct ConsoleCommandParse {
  std::optional<ConsoleCommand> command;
  std::string error;
};

#include "host/phone/ConsoleCommand.h"

#include <array>
#include <charconv>
#include <cmath>

#include "host/web/PageInputRules.h"
#include "host/web/ScreenOrientation.h"
#include "platform/foundation/BoundedJSON.h"
#include "platform/foundation/JSONBytes.h"

namespace {

using Kind = ConsoleCommand::Kind;

// What each command takes, in the order the readable form gives it.
enum class Args {
  None,
  Text,
  Id,
  IdIndex,
  IdIndexOptText,
  IdText,
  TextOptSource,
  OnOff,
  Point,    // X Y
  Drag,     // X1 Y1 X2 Y2 [MS]
  Scroll,   // DX DY [X Y]
  Name,     // one word from a fixed list (a key, an orientation)
  Seconds,  // a duration: "+5s" in words, a number of seconds in JSON
};

// One row ties a command's name to its kind and argument shape. The usage text serves twice: as
// the entry in help and as the refusal when the words form has the wrong shape.
struct Form {
  const char* name;
  Kind kind;
  Args args;
  const char* usage;
};

// The count must equal the number of rows. With fewer rows the rest would be zero-filled, and
// their null names would reach the comparison in find(). Help lists the commands in this order.
constexpr std::array<Form, 26> kForms{{
    {"home", Kind::Home, Args::None, "home"},
    {"reopen", Kind::Reopen, Args::None, "reopen"},
    {"memory-warning", Kind::MemoryWarning, Args::None, "memory-warning"},
    {"open-url", Kind::OpenURL, Args::TextOptSource, "open-url URL [SOURCE-APP]"},
    {"handle-url", Kind::HandleURL, Args::Text, "handle-url URL"},
    {"push-token", Kind::PushToken, Args::None,
     "push-token (forgets a push-fail; kept in the device)"},
    {"push-fail", Kind::PushFail, Args::Text,
     "push-fail TEXT (later registrations fail too; kept in the device)"},
    {"tap-banner", Kind::TapBanner, Args::Text,
     "tap-banner BANNER-ID (as printed, or its delivery id nN)"},
    {"button", Kind::Button, Args::IdIndexOptText,
     "button ALERT-ID INDEX [TEXT typed in a prompt]"},
    {"composer", Kind::Composer, Args::IdIndex,
     "composer COMPOSER-ID RESULT(0 cancelled, 1 sent, 2 failed)"},
    {"can-send-text", Kind::CanSendText, Args::OnOff, "can-send-text on|off (kept in the device)"},
    {"share", Kind::Share, Args::IdText, "share SHEET-ID TARGET"},
    {"share-cancel", Kind::ShareCancel, Args::Id, "share-cancel SHEET-ID"},
    {"state", Kind::State, Args::None, "state"},
    {"eval", Kind::Eval, Args::Text, "eval SCRIPT"},
    {"screenshot", Kind::Screenshot, Args::Text,
     "screenshot FILE.png (relative: under the device's Screenshots/)"},
    {"clear-caches", Kind::ClearCaches, Args::None, "clear-caches"},
    {"tap", Kind::Tap, Args::Point, "tap X Y"},
    {"drag", Kind::Drag, Args::Drag, "drag X1 Y1 X2 Y2 [MS]"},
    {"scroll", Kind::Scroll, Args::Scroll, "scroll DX DY [X Y]"},
    {"type", Kind::Type, Args::Text, "type TEXT"},
    {"key", Kind::Key, Args::Name,
     "key Enter|Backspace|Delete|Tab|Escape|ArrowLeft|ArrowRight|ArrowUp|ArrowDown"},
    {"rotate", Kind::Rotate, Args::Name,
     "rotate portrait|landscape-left|landscape-right|portrait-upside-down (this run only)"},
    {"clock", Kind::Clock, Args::Seconds, "clock +SECONDSs|+MSms|+MINUTESm|+HOURSh"},
    {"quit", Kind::Quit, Args::None, "quit"},
    {"help", Kind::Help, Args::None, "help"},
}};

// An exact, case-sensitive match. The result points into the static table, so it stays valid after
// the text searched for has gone.
const Form* find(std::string_view name) {
  for (const auto& s : kForms)
    if (name == s.name) return &s;
  return nullptr;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A carriage return is dropped at the end only, so lines that end in CRLF parse like those that
  // end in LF.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Splits off the first blank-separated word.
std::string_view word(std::string_view& rest) {
  rest = trim(rest);
  // With no blank left, end is npos and substr() takes all that remains. An exhausted rest gives
  // an empty word, which is how the callers notice a missing argument.
  auto end = rest.find_first_of(" \t");
  auto w = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : trim(rest.substr(end));
  return w;
}

// The whole text must be the number: "12px" and an empty word fail, and so does "-1" for an
// unsigned id. A failed call may still have written to out, so callers give up the command then.
template <class T>
bool number(std::string_view text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

// The empty command is what marks a refusal; the reason goes with it.
ConsoleCommandParse failure(std::string why) {
  return {std::nullopt, std::move(why)};
}

// A coordinate or distance: a finite number of sensible size (NaN, infinities and the like
// would reach the browser as nonsense).
bool sensible(double value) {
  return std::isfinite(value) && std::fabs(value) <= ConsoleCommand::kMaxMagnitude;
}

bool sensibleMs(long ms) {
  return ms >= 0 && ms <= ConsoleCommand::kMaxDragMs;
}

// What a command's arguments must satisfy whichever form they came in; else the reason.
std::string checkArguments(const ConsoleCommand& c, const Form& form) {
  switch (form.args) {
    case Args::Point:
    case Args::Drag:
    case Args::Scroll:
      for (double v : {c.x, c.y, c.x2, c.y2, c.dx, c.dy})
        if (!sensible(v))
          return std::string(form.name) + ": numbers must be finite and at most 100000 in size";
      if (!sensibleMs(c.ms)) return std::string(form.name) + ": ms is 0 to 10000";
      return {};
    case Args::Name:
      if (c.kind == Kind::Key ? !PageInputRules::isKey(c.text) : !ScreenOrientation::named(c.text))
        return std::string("usage: ") + form.usage;
      return {};
    case Args::Seconds:
      // Not `<= 0`: NaN fails every comparison and must be refused too.
      if (!(c.seconds > 0 && c.seconds <= ConsoleCommand::kMaxClockSeconds))
        return std::string(form.name) + ": moves forward by more than 0 and at most a year";
      return {};
    default:
      if (c.kind == Kind::Type && c.text.size() > ConsoleCommand::kMaxTypedBytes)
        return "type: at most 65536 bytes of text";
      return {};
  }
}

ConsoleCommandParse parseJson(std::string_view line) {
  auto j = ns::parseJSON(line);
  if (!j.is_object()) return failure("not a JSON object");
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return failure("missing \"cmd\"");
  const Form* form = find(cmd->get<std::string>());
  if (!form) {
    // The name comes back in the reason, which is one line: control characters stay escaped.
    std::string shown = ns::displayJSON(*cmd);
    // A string is displayed with its quotes, and this takes off the first and last character.
    return failure("unknown command: " + shown.substr(1, shown.size() - 2));
  }
  ConsoleCommand c;
  c.kind = form->kind;
  // Fills the command's text from a string member. An empty string counts as present here, so
  // callers that need some text test for that themselves.
  auto text = [&](const char* key) -> bool {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    c.text = it->get<std::string>();
    return true;
  };
  auto id = [&]() -> bool {
    auto it = j.find("id");
    // Negative numbers, fractions and quoted digits are refused: 3 is an id, while -3, 3.0 and "3"
    // are not.
    if (it == j.end() || !it->is_number_unsigned()) return false;
    c.id = it->get<std::uint64_t>();
    return true;
  };
  // The member that fills the command's text. Each command names it after what it holds; the
  // default remains for type.
  const char* textKey = "text";
  switch (c.kind) {
    case Kind::OpenURL:
    case Kind::HandleURL:
      textKey = "url";
      break;
    case Kind::Eval:
      textKey = "script";
      break;
    case Kind::Screenshot:
      textKey = "path";
      break;
    case Kind::PushFail:
      textKey = "error";
      break;
    case Kind::Share:
      textKey = "target";
      break;
    default:
      break;
  }
  if (c.kind == Kind::TapBanner) {
    // A banner's id as its event gives it (a number), or a delivery id ("n1").
    textKey = "id";
    // The number is rewritten as a string inside the parsed object, so the ordinary text case
    // below can read it: an id of 7 becomes "7", just what the words form would hand over.
    if (auto it = j.find("id"); it != j.end() && it->is_number_unsigned())
      *it = std::to_string(it->get<std::uint64_t>());
  }
  if (c.kind == Kind::Key) textKey = "key";
  if (c.kind == Kind::Rotate) textKey = "orientation";
  // Numbers of the input commands: required ones must be there, all must be numbers.
  auto real = [&](const char* key, double& out, bool required) -> std::optional<std::string> {
    // Gives the reason for a refusal, or none. A missing optional number leaves the default in
    // place, but one that is there with another type is refused even when optional.
    auto it = j.find(key);
    if (it == j.end()) {
      if (!required) return std::nullopt;
    } else if (it->is_number()) {
      out = it->get<double>();
      return std::nullopt;
    }
    return std::string(form->name) + " needs \"" + key + "\" (a number)";
  };
  switch (form->args) {
    case Args::None:
      break;
    case Args::Text:
    case Args::TextOptSource:
      if (!text(textKey) || c.text.empty())
        return failure(std::string(form->name) + " needs \"" + textKey + "\" (a string)");
      if (form->args == Args::TextOptSource && j.contains("source")) {
        if (!j["source"].is_string())
          return failure(std::string(form->name) + ": \"source\" is a string");
        c.source = j["source"].get<std::string>();
      }
      break;
    case Args::Id:
      if (!id()) return failure(std::string(form->name) + " needs \"id\" (a number)");
      break;
    case Args::IdIndex:
    case Args::IdIndexOptText: {
      if (!id()) return failure(std::string(form->name) + " needs \"id\" (a number)");
      auto it = j.find("index");
      // A whole number is wanted, so 1.0 is refused although it equals 1.
      if (it == j.end() || !it->is_number_integer())
        return failure(std::string(form->name) + " needs \"index\" (a number)");
      c.index = it->get<long>();
      if (form->args == Args::IdIndexOptText && j.contains("text")) {
        if (!text("text")) return failure(std::string(form->name) + ": \"text\" is a string");
        // Set for an empty string as well, so a prompt answered with nothing typed differs from a
        // button pressed without any text. The words form cannot express the former.
        c.hasText = true;
      }
      break;
    }
    case Args::IdText:
      if (!id()) return failure(std::string(form->name) + " needs \"id\" (a number)");
      if (!text(textKey) || c.text.empty())
        return failure(std::string(form->name) + " needs \"" + textKey + "\" (a string)");
      break;
    case Args::OnOff: {
      auto it = j.find("on");
      if (it == j.end() || !it->is_boolean())
        return failure(std::string(form->name) + " needs \"on\" (true or false)");
      c.on = it->get<bool>();
      break;
    }
    case Args::Point:
    case Args::Drag:
    case Args::Scroll: {
      const bool drag = form->args == Args::Drag, scroll = form->args == Args::Scroll;
      std::optional<std::string> why;
      if (scroll) {
        // Either coordinate makes both required: a scroll with x but no y is refused for the
        // missing y, not sent to the centre of the viewport.
        c.hasPoint = j.contains("x") || j.contains("y");
        // The first failure stays in why and the later reads are skipped, so the reason names the
        // first member at fault.
        if (!why) why = real("dx", c.dx, true);
        if (!why) why = real("dy", c.dy, true);
      }
      if (!why) why = real(drag ? "x1" : "x", c.x, !scroll || c.hasPoint);
      if (!why) why = real(drag ? "y1" : "y", c.y, !scroll || c.hasPoint);
      if (drag) {
        if (!why) why = real("x2", c.x2, true);
        if (!why) why = real("y2", c.y2, true);
        if (!why && j.contains("ms")) {
          // An unsigned 20000 becomes -1 here, and checkArguments() then refuses it as outside 0
          // to 10000. A negative number arrives signed, is copied as it is and is refused there
          // too.
          const auto& ms = j["ms"];
          if (!ms.is_number_integer())
            why = std::string("drag: \"ms\" is a whole number");
          else  // an unsigned beyond the bound would wrap as a long
            c.ms = ms.is_number_unsigned() && ms.get<std::uint64_t>() > ConsoleCommand::kMaxDragMs
                       ? -1
                       : ms.get<long>();
        }
      }
      if (why) return failure(*why);
      break;
    }
    case Args::Name:
      if (!text(textKey) || c.text.empty())
        return failure(std::string(form->name) + " needs \"" + textKey + "\" (a string)");
      break;
    case Args::Seconds:
      // JSON gives plain seconds, 1.5 where the words say +1.5s. Zero and negative values are read
      // here and refused by the check below.
      if (auto why = real("advance", c.seconds, true)) return failure(*why + ", in seconds");
      break;
  }
  if (auto why = checkArguments(c, *form); !why.empty()) return failure(why);
  return {c, {}};
}

// Each call of word() takes the next argument off rest, so the calls must stay in the order of the
// usage text; the short-circuiting || keeps that order within a condition. Whatever is left in
// rest at the end of a case is surplus and refuses the line.
ConsoleCommandParse parseWords(std::string_view line) {
  std::string_view rest = line;
  auto name = word(rest);
  const Form* form = find(name);
  if (!form) return failure("unknown command: " + std::string(name) + " (try help)");
  ConsoleCommand c;
  c.kind = form->kind;
  auto usage = [&] { return failure(std::string("usage: ") + form->usage); };
  switch (form->args) {
    case Args::None:
      if (!rest.empty()) return usage();
      break;
    case Args::Text:
      // The rest of the line, as typed: scripts and URLs keep their blanks.
      if (rest.empty()) return usage();
      // These two take a single word, so a file name with blanks needs the JSON form.
      if (c.kind == Kind::TapBanner || c.kind == Kind::Screenshot) {
        c.text = std::string(word(rest));
        if (!rest.empty()) return usage();
      } else {
        // Blanks at either end are gone by now, but those inside stay: "type a  b" keeps both of
        // its middle blanks.
        c.text = std::string(rest);
      }
      break;
    case Args::TextOptSource:
      c.text = std::string(word(rest));
      if (c.text.empty()) return usage();
      // A missing source is allowed and stays empty; a third word is not.
      c.source = std::string(word(rest));
      if (!rest.empty()) return usage();
      break;
    case Args::Id:
      if (!number(word(rest), c.id) || !rest.empty()) return usage();
      break;
    case Args::IdIndex:
      if (!number(word(rest), c.id) || !number(word(rest), c.index) || !rest.empty())
        return usage();
      break;
    case Args::IdIndexOptText:
      // There is no check for surplus here, since what follows the index is the typed text:
      // "button 3 1 yes please" gives id 3, index 1 and the text "yes please".
      if (!number(word(rest), c.id) || !number(word(rest), c.index)) return usage();
      // The rest of the line, as typed, blanks and all.
      c.hasText = !rest.empty();
      c.text = std::string(rest);
      break;
    case Args::IdText:
      if (!number(word(rest), c.id)) return usage();
      c.text = std::string(word(rest));
      if (c.text.empty() || !rest.empty()) return usage();
      break;
    case Args::OnOff: {
      auto value = word(rest);
      if ((value != "on" && value != "off") || !rest.empty()) return usage();
      c.on = value == "on";
      break;
    }
    case Args::Point:
      if (!number(word(rest), c.x) || !number(word(rest), c.y) || !rest.empty()) return usage();
      break;
    case Args::Drag:
      if (!number(word(rest), c.x) || !number(word(rest), c.y) || !number(word(rest), c.x2) ||
          !number(word(rest), c.y2))
        return usage();
      // Without a fifth number the default duration stays. The value is a whole number, so "2.5"
      // is refused.
      if (!rest.empty() && !number(word(rest), c.ms)) return usage();
      if (!rest.empty()) return usage();
      break;
    case Args::Scroll:
      if (!number(word(rest), c.dx) || !number(word(rest), c.dy)) return usage();
      if (!rest.empty()) {
        // One more number is not enough: for "scroll 0 50 10" the word read for y is empty, which
        // gives the usage.
        c.hasPoint = true;
        if (!number(word(rest), c.x) || !number(word(rest), c.y)) return usage();
      }
      if (!rest.empty()) return usage();
      break;
    case Args::Name:
      c.text = std::string(word(rest));
      if (c.text.empty() || !rest.empty()) return usage();
      break;
    case Args::Seconds: {
      auto seconds = ConsoleCommand::parseDuration(word(rest));
      if (!seconds || !rest.empty()) return usage();
      c.seconds = *seconds;
      break;
    }
  }
  if (auto why = checkArguments(c, *form); !why.empty()) return failure(why);
  return {c, {}};
}

}  // namespace

ConsoleCommandParse ConsoleCommand::parse(std::string_view line) {
  // Trimmed before the first character is looked at, so an indented JSON object is still
  // recognised as one.
  line = trim(line);
  if (line.empty()) return failure("empty line");
  // Everything a command carries ends up in JSON, logs or the page, all of which want text.
  if (!ns::isUTF8(line)) return failure("the line is not UTF-8 text");
  // The first character alone decides. A broken object is reported as bad JSON and is not tried
  // again as words.
  return line.front() == '{' ? parseJson(line) : parseWords(line);
}

// For "+1.5h" the plus is dropped, the first three units do not fit, and "h" leaves "1.5", which
// times 3600 gives 5400. Zero is a valid duration here; the clock command refuses it later.
std::optional<double> ConsoleCommand::parseDuration(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  struct Unit {
    std::string_view suffix;
    double seconds;
  };
  // "ms" before "m" and "s": the longest suffix that fits wins.
  static constexpr std::array<Unit, 4> kUnits{{{"ms", 0.001}, {"s", 1}, {"m", 60}, {"h", 3600}}};
  for (const auto& unit : kUnits) {
    // "250ms" must meet "ms" first and give 0.25. Tried against "s" first, it would leave "250m",
    // which is refused as not being digits.
    if (!text.ends_with(unit.suffix)) continue;
    auto digits = text.substr(0, text.size() - unit.suffix.size());
    // Plain decimals only: no sign, exponent, "inf" or "nan" sneaks through from_chars.
    if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string_view::npos)
      return std::nullopt;
    double value = 0;
    // Text such as "1.2.3" has only permitted characters, but the number ends after "1.2", so it
    // is refused here.
    if (!number(digits, value)) return std::nullopt;
    return value * unit.seconds;
  }
  // A number without a unit ends up here: "5" is no duration in the words form.
  return std::nullopt;
}

// The reverse of find(), used for the cmd member of replies. The question mark would show only for
// a kind that has no row in the table.
std::string ConsoleCommand::name(Kind kind) {
  for (const auto& s : kForms)
    if (s.kind == kind) return s.name;
  return "?";
}

// The last line ends in a newline too, so the console can append a closing line of its own
// directly.
std::string ConsoleCommand::help() {
  std::string out;
  for (const auto& s : kForms) {
    out += "  ";
    out += s.usage;
    out += "\n";
  }
  return out;
}

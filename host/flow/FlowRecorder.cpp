#include "host/flow/FlowRecorder.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdio>

#include "platform/foundation/Files.h"
#include "platform/foundation/NSLog.h"

using nlohmann::json;
using Kind = ConsoleCommand::Kind;

namespace {

// Text from the page or the console may be anything: what is not UTF-8 becomes U+FFFD, so the
// file stays text that any YAML reader takes.
std::string clean(const std::string& text) {
  // dump with the replace handler does the repair, and parsing the result back takes off the
  // quotes and escapes that dump added.
  const std::string quoted = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  return json::parse(quoted).get<std::string>();
}

// Recursive. Lists and maps inside a step are written in flow style, so a step with nested values
// stays compact, as in {cmd: "scroll", dx: 0, dy: 40}.
void emitValue(YAML::Emitter& out, const json& value) {
  if (value.is_string()) {
    // Always quoted: a name such as "true", "3" or "null" stays text when read back.
    out << YAML::DoubleQuoted << clean(value.get<std::string>());
  } else if (value.is_boolean()) {
    out << value.get<bool>();
  } else if (value.is_number_integer()) {
    // Integers are tested before numbers in general, because is_number is true for them too and
    // would write them as doubles.
    out << value.get<long long>();
  } else if (value.is_number()) {
    out << value.get<double>();
  } else if (value.is_array()) {
    out << YAML::Flow << YAML::BeginSeq;
    for (const auto& item : value) emitValue(out, item);
    out << YAML::EndSeq;
  } else if (value.is_object()) {
    out << YAML::Flow << YAML::BeginMap;
    for (const auto& [key, item] : value.items()) {
      out << YAML::Key << clean(key) << YAML::Value;
      emitValue(out, item);
    }
    out << YAML::EndMap;
  } else {
    out << YAML::Null;
  }
}

// "+5s", "+250ms": the clock step as a person writes it.
std::string duration(double seconds) {
  char text[64];
  // Whole seconds are kept as seconds, anything else is rounded to milliseconds: 5 gives "+5s",
  // 2.5 gives "+2500ms".
  if (seconds == std::floor(seconds))
    std::snprintf(text, sizeof text, "+%.0fs", seconds);
  else
    std::snprintf(text, sizeof text, "+%.0fms", std::round(seconds * 1000));
  return text;
}

// Counts the bytes of strings and keys at every depth; numbers and booleans count nothing.
// {"tapBanner": {"body": "Hi"}} is 9 + 4 + 2 = 15. For a list, items() gives the index as the key,
// so its digits are counted as well.
std::size_t textBytesOf(const json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size();
  std::size_t n = 0;
  if (value.is_structured())
    for (const auto& [key, item] : value.items()) n += key.size() + textBytesOf(item);
  return n;
}

std::string eventText(const json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

FlowRecorder::FlowRecorder(std::filesystem::path file, Lookup lookup)
    : file_(std::move(file)), lookup_(std::move(lookup)) {}

// Once full_ is set it stays set: a later, smaller step is refused too, so the file holds an
// unbroken beginning of the session and not one with gaps. The message is logged only on the step
// that fills it.
void FlowRecorder::add(json step, std::size_t textBytes) {
  if (full_) return;
  // A step that lands exactly on the text limit is still kept.
  if (steps_.size() >= kMaxSteps || textBytes_ + textBytes > kMaxTextBytes) {
    full_ = true;
    NSLog("record: the flow is full (%@ steps); what follows is not recorded", steps_.size());
    return;
  }
  textBytes_ += textBytes;
  steps_.push_back(std::move(step));
  save();
}

// Most cases fill in step and fall out to the add at the end; a tap adds its own step and returns.
// Actions with a short form use it, and the others are kept as {"cmd": ...} with their arguments.
void FlowRecorder::onCommand(const ConsoleCommand& c) {
  const std::string name = ConsoleCommand::name(c.kind);
  json step;
  switch (c.kind) {
    case Kind::Home:
      step = "home";
      break;
    case Kind::Reopen:
      step = "reopen";
      break;
    case Kind::MemoryWarning:
      step = "memoryWarning";
      break;
    case Kind::OpenURL:
      // The short form has no place for a source, so a URL opened with one is kept as the full
      // command.
      step = c.source.empty() ? json{{"openUrl", c.text}}
                              : json{{"cmd", name}, {"url", c.text}, {"source", c.source}};
      break;
    case Kind::HandleURL:
      step = {{"cmd", name}, {"url", c.text}};
      break;
    case Kind::PushToken:
      step = {{"pushToken", "success"}};
      break;
    case Kind::PushFail:
      step = {{"cmd", name}, {"error", c.text}};
      break;
    case Kind::TapBanner:
      step = tapBanner(c);
      break;
    case Kind::Button:
      step = answerAlert(c);
      break;
    case Kind::Composer: {
      static const char* outcomes[] = {"cancelled", "sent", "failed"};
      // Index 1 becomes {"composer": "sent"}. An index outside 0 to 2 has no word in the table and
      // keeps its number and id.
      step = c.index >= 0 && c.index <= 2 ? json{{"composer", outcomes[c.index]}}
                                          : json{{"cmd", name}, {"id", c.id}, {"index", c.index}};
      break;
    }
    case Kind::CanSendText:
      step = {{"cmd", name}, {"on", c.on}};
      break;
    case Kind::Share:
      step = {{"share", c.text}};
      break;
    case Kind::ShareCancel:
      step = "shareCancel";
      break;
    case Kind::Eval:
      step = {{"cmd", name}, {"script", c.text}};
      break;
    case Kind::ClearCaches:
      step = {{"cmd", name}};
      break;
    case Kind::Tap: {
      // Counts no text bytes, and neither does the name that may replace it: kMaxNameBytes and
      // kMaxSteps already bound names to 200 * 10000 bytes.
      add({{"cmd", name}, {"x", c.x}, {"y", c.y}}, 0);
      // If add refused the tap, the last step is an older one, and the index taken below would
      // rename that instead.
      if (full_ || !lookup_) return;
      const std::size_t at = steps_.size() - 1;
      // The answer may come after the recorder is gone, so the callback must not keep it alive or
      // use a bare this. The recorder has to be owned by a shared_ptr; otherwise lock() gives null
      // and taps keep their points.
      std::weak_ptr<FlowRecorder> weak = weak_from_this();
      // The index is captured, not a reference, since steps added before the answer may move the
      // vector's storage.
      lookup_(c.x, c.y, [weak, at](std::optional<std::string> found) {
        auto self = weak.lock();
        // This limit is in bytes while the page script's is in UTF-16 units, so 200 accented
        // letters pass there and are refused here.
        if (!self || !found || found->empty() || found->size() > kMaxNameBytes) return;
        self->steps_[at] = json{{"tapOn", *found}};
        self->save();
      });
      return;
    }
    case Kind::Drag:
      step = {{"cmd", name}, {"x1", c.x}, {"y1", c.y}, {"x2", c.x2}, {"y2", c.y2}, {"ms", c.ms}};
      break;
    case Kind::Scroll:
      step = {{"cmd", name}, {"dx", c.dx}, {"dy", c.dy}};
      // Left out when not given, so that a scroll without a point is not recorded as one at (0,
      // 0).
      if (c.hasPoint) step["x"] = c.x, step["y"] = c.y;
      break;
    case Kind::Type:
      step = {{"inputText", c.text}};
      break;
    case Kind::Key:
      step = {{"cmd", name}, {"key", c.text}};
      break;
    case Kind::Rotate:
      step = {{"rotate", c.text}};
      break;
    case Kind::Clock:
      step = {{"clock", duration(c.seconds)}};
      break;
    // What only looks at the phone, or ends the session, is no step to replay.
    case Kind::State:
    case Kind::Screenshot:
    case Kind::Quit:
    case Kind::Help:
      return;
  }
  // Measured on its own line: inside the call, the move could empty step before it is counted.
  const std::size_t bytes = textBytesOf(step);
  add(std::move(step), bytes);
}

// Turns a button's index into its label, so a replay does not depend on the alert's id: index 1 of
// Cancel, OK gives {"answerAlert": "OK"}.
json FlowRecorder::answerAlert(const ConsoleCommand& c) const {
  auto alert = alerts_.find(c.id);
  // A prompt's typed text, or an alert that was never seen, has no short form: the command as
  // given (its id may need editing before a replay).
  if (alert == alerts_.end() || c.hasText || c.index < 0 ||
      static_cast<std::size_t>(c.index) >= alert->second.buttons.size()) {
    json step = {{"cmd", "button"}, {"id", c.id}, {"index", c.index}};
    if (c.hasText) step["text"] = c.text;
    return step;
  }
  return {{"answerAlert", alert->second.buttons[static_cast<std::size_t>(c.index)]}};
}

json FlowRecorder::tapBanner(const ConsoleCommand& c) const {
  auto banner = banners_.find(c.text);
  // The id is unknown when the banner was never seen or came after banners_ was full, so it is
  // kept as given.
  if (banner == banners_.end()) return {{"cmd", "tap-banner"}, {"id", c.text}};
  // The latest banner needs nothing to pick it out; an older one is named by its body below. One
  // that showed no body has nothing to be named by and is written bare too.
  if (c.text == lastBanner_ || !banner->second) return "tapBanner";
  return {{"tapBanner", {{"body", *banner->second}}}};
}

void FlowRecorder::onEvent(const json& event) {
  if (!event.is_object()) return;
  const std::string kind = eventText(event, "event");
  json step;
  if (kind == "banner") {
    const auto body = event.find("alertBody");
    std::optional<std::string> shown;
    if (body != event.end() && body->is_string()) shown = body->get<std::string>();
    const std::string delivered = eventText(event, "notification");
    if (!delivered.empty() && banners_.size() < kMaxSteps) {
      banners_[delivered] = shown;
      lastBanner_ = delivered;
    }
    step = shown ? json{{"expectBanner", {{"body", *shown}}}} : json("expectBanner");
  } else if (kind == "alert") {
    Alert alert;
    for (const auto& b : event.value("buttons", json::array()))
      if (b.is_string()) alert.buttons.push_back(b.get<std::string>());
    const auto id = event.find("id");
    // A number read from text is unsigned; one made in the program may be a plain integer.
    if (id != event.end() && id->is_number_integer() && *id >= 0 && alerts_.size() < kMaxSteps)
      alerts_[id->get<std::uint64_t>()] = std::move(alert);
    step = {{"expectAlert",
             {{"title", eventText(event, "title")}, {"message", eventText(event, "message")}}}};
  } else if (kind == "share") {
    step = "expectSheet";
  } else if (kind == "composer") {
    json recipients = json::array();
    for (const auto& r : event.value("recipients", json::array()))
      if (r.is_string()) recipients.push_back(r);
    step = {{"expectComposer", {{"recipients", recipients}, {"body", eventText(event, "body")}}}};
  } else if (kind == "badge") {
    const auto number = event.find("number");
    if (number == event.end() || !number->is_number_integer()) return;
    step = {{"expectBadge", number->get<long long>()}};
  } else if (kind == "openURL") {
    step = "expectOpenedUrl";
  } else {
    return;
  }
  const std::size_t bytes = textBytesOf(step);
  add(std::move(step), bytes);
}

// Writes each step in one of three shapes: a bare name (- home), a command in flow style, or one
// key with its argument.
std::string FlowRecorder::yaml() const {
  YAML::Emitter out;
  out << YAML::Comment("Recorded with corvel --record: edit, then replay with corvel --flow");
  out << YAML::Newline << YAML::BeginSeq;
  for (const auto& step : steps_) {
    if (step.is_string()) {
      out << step.get<std::string>();
    } else if (step.contains("cmd")) {
      // Tested before the one-key form, since a command is a map as well and would be written as a
      // block of keys.
      emitValue(out, step);
    } else {
      // `- tapOn: "OK"`: the step's name as a plain key, its argument after it.
      out << YAML::BeginMap;
      for (const auto& [key, value] : step.items()) {
        out << YAML::Key << key << YAML::Value;
        emitValue(out, value);
      }
      out << YAML::EndMap;
    }
  }
  out << YAML::EndSeq;
  return std::string(out.c_str()) + "\n";
}

// The steps stay in memory when a write fails, so the next successful save brings the file up to
// date. saveFailed_ keeps a run of failures to one log line; a success resets it.
bool FlowRecorder::save() {
  const bool ok = ns::writeFileAtomically(file_, yaml());
  if (!ok && !saveFailed_) NSLog("record: cannot write %@", file_.string());
  saveFailed_ = !ok;
  return ok;
}

// The script starts from the nearest tappable ancestor, or the element itself when there is none.
// With two Delete buttons, a point on the first gives "Delete" and one on the second gives an
// empty answer, so that tap keeps its point.
std::string FlowRecorder::lookupScript(double x, double y) {
  // The element's name as a person reads it; the same rules find the earliest element bearing
  // it, which must be this one.
  static const char* body = R"JS((function (x, y) {
  function name(e) {
    var aria = e.getAttribute && e.getAttribute('aria-label');
    if (aria && aria.trim()) return aria.trim();
    if (e.tagName === 'INPUT' && /^(button|submit|reset)$/i.test(e.type) && e.value) return e.value.trim();
    var t = (e.innerText || e.textContent || '').replace(/\s+/g, ' ').trim();
    return t;
  }
  var tappable = 'button, a, input, select, textarea, label, summary, [role=button], [onclick], [aria-label]';
  var e = document.elementFromPoint(x, y);
  if (!e) return '';
  var target = e.closest(tappable) || e;
  var n = name(target);
  if (!n || n.length > 200) return '';
  var all = document.querySelectorAll(tappable);
  for (var i = 0; i < all.length; i++) {
    if (name(all[i]) !== n) continue;
    return all[i] === target ? n : '';
  }
  return target.matches(tappable) ? '' : n;
}))JS";
  char point[96];
  // The coordinates become the call's arguments: 10 and 20.5 give "(10.000, 20.500)".
  std::snprintf(point, sizeof point, "(%.3f, %.3f)", x, y);
  return std::string(body) + point;
}

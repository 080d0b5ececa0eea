#include "host/flow/FlowVocabulary.h"

#include <re2/re2.h>

#include <map>

#include "host/flow/FlowArguments.h"
#include "host/phone/ConsoleCommand.h"
#include "platform/foundation/TextEncoding.h"

namespace {

using flowarguments::noArgument;
using flowarguments::onlyFields;
using flowarguments::scalarText;
using flowarguments::seconds;
using flowarguments::textOf;
using flowarguments::Why;
using StepKind = FlowStep::Kind;

// What a builder gets: the step's argument (null when the step is written as a bare word).
using Builder = Why (*)(const FlowNode* arg, FlowStep& step);

// One entry of the word table. Words whose duration is part of their meaning, such as wait and
// expectNone, have waits false, because a second bound beside it would say nothing.
struct Word {
  Builder build;
  bool waits;  // takes `within`
};

// A console command, checked by the console's own parser so that a flow says nothing the console
// would refuse.
Why consoleCommand(nlohmann::json command, FlowStep& step) {
  auto parsed = ConsoleCommand::parse(command.dump());
  if (!parsed.command) return parsed.error;
  if (parsed.command->kind == ConsoleCommand::Kind::Quit)
    return "quit is the runner's to send; use restart";
  step.kind = StepKind::Command;
  step.command = std::move(command);
  return std::nullopt;
}

// The shared body of the words that are a console command with no fields: home becomes {"cmd":
// "home"}.
Why bare(const char* cmd, const FlowNode* arg, FlowStep& step) {
  if (auto bad = noArgument(arg, step)) return bad;
  return consoleCommand({{"cmd", cmd}}, step);
}

Why home(const FlowNode* a, FlowStep& s) {
  return bare("home", a, s);
}
Why reopen(const FlowNode* a, FlowStep& s) {
  return bare("reopen", a, s);
}
Why memoryWarning(const FlowNode* a, FlowStep& s) {
  return bare("memory-warning", a, s);
}

// Emptiness of a bare argument and the length are checked here; what else makes a URL acceptable
// is left to the console's parser.
Why openUrl(const FlowNode* arg, FlowStep& step) {
  if (auto bad = textOf(arg, step, "url")) return bad;
  return consoleCommand({{"cmd", "open-url"}, {"url", step.text}}, step);
}

// One word for two commands: success sends push-token, and {fail: TEXT} sends push-fail with TEXT
// as its error. A bare word, a list or another scalar falls through to the message at the end.
Why pushToken(const FlowNode* arg, FlowStep& step) {
  if (arg && arg->isScalar() && arg->scalar == "success")
    return consoleCommand({{"cmd", "push-token"}}, step);
  if (arg && arg->isMap()) {
    if (auto bad = onlyFields(*arg, {"fail"}, step.name)) return bad;
    std::string text;
    if (auto bad = scalarText(arg->field("fail"), "pushToken's fail", text)) return bad;
    return consoleCommand({{"cmd", "push-fail"}, {"error", text}}, step);
  }
  return "pushToken is success or {fail: TEXT}, not " + (arg ? arg->describe() : "nothing");
}

Why tapOn(const FlowNode* a, FlowStep& s) {
  s.kind = StepKind::TapOn;
  return textOf(a, s, "text");
}
// Typed as the console's type command would, so it is checked the same way.
Why inputText(const FlowNode* a, FlowStep& s) {
  if (auto bad = textOf(a, s, "text")) return bad;
  return consoleCommand({{"cmd", "type"}, {"text", s.text}}, s);
}

Why scroll(const FlowNode* arg, FlowStep& step) {
  // A bare scroll moves the page by about half a phone screen, as a person's flick does.
  double dy = 300, dx = 0;
  if (arg && arg->isScalar() && (arg->scalar == "down" || arg->scalar == "up")) {
    dy = arg->scalar == "down" ? 300 : -300;
  } else if (arg && arg->isMap()) {
    // In the map form an axis left out is 0, not the bare scroll's 300: {dx: 50} moves sideways by
    // 50 and not down at all.
    if (auto bad = onlyFields(*arg, {"dx", "dy"}, step.name)) return bad;
    auto j = arg->toJSON();
    // The types are checked first because value() throws when the field is there but is not a
    // number.
    if (j.contains("dx") && !j["dx"].is_number())
      return std::string("scroll's dx must be a number");
    if (j.contains("dy") && !j["dy"].is_number())
      return std::string("scroll's dy must be a number");
    dx = j.value("dx", 0.0);
    dy = j.value("dy", 0.0);
  } else if (auto bad = noArgument(arg, step)) {
    // noArgument() serves only as the test here, its message being replaced by one that lists the
    // forms. It refuses nothing but a non-null argument, so arg can be dereferenced.
    return "scroll is bare, up, down or {dx, dy}, not " + arg->describe();
  }
  return consoleCommand({{"cmd", "scroll"}, {"dx", dx}, {"dy", dy}}, step);
}

// The orientation's name is not checked here but by the console's parser.
Why rotate(const FlowNode* arg, FlowStep& step) {
  std::string to;
  if (auto bad = scalarText(arg, "rotate", to)) return bad;
  return consoleCommand({{"cmd", "rotate"}, {"orientation", to}}, step);
}

Why assertVisible(const FlowNode* a, FlowStep& s) {
  s.kind = StepKind::AssertVisible;
  return textOf(a, s, "text");
}
Why assertNotVisible(const FlowNode* a, FlowStep& s) {
  s.kind = StepKind::AssertNotVisible;
  return textOf(a, s, "text");
}
Why assertTrue(const FlowNode* a, FlowStep& s) {
  s.kind = StepKind::AssertTrue;
  return textOf(a, s, "script");
}

// An expectation of one console event: the step's map fields, renamed to the event's.
Why expectEvent(const char* event,
                std::initializer_list<std::pair<const char*, const char*>> fields,
                const char* bareField, const FlowNode* arg, FlowStep& step) {
  step.kind = StepKind::ExpectEvent;
  step.event = event;
  if (!arg || arg->type == FlowNode::Type::Null) return std::nullopt;
  if (arg->isScalar() && bareField) {
    for (const auto& [name, eventField] : fields)
      if (std::string(name) == bareField) step.match[eventField] = arg->scalar;
    return std::nullopt;
  }
  if (!arg->isMap()) return step.name + " takes a map of fields, not " + arg->describe();
  for (const auto& [key, value] : arg->fields) {
    if (key == "within") continue;
    const char* eventField = nullptr;
    for (const auto& [name, target] : fields)
      if (key == name) eventField = target;
    if (!eventField) {
      std::string list;
      for (const auto& [name, target] : fields)
        list += std::string(list.empty() ? "" : ", ") + name;
      return step.name + " has no field \"" + key + "\" (it takes " + list + ")";
    }
    auto wanted = value.toJSON();
    if (value.isMap()) return step.name + "'s " + key + " must be a value or a list, not a map";
    step.match[eventField] = wanted;
  }
  return std::nullopt;
}

Why expectBanner(const FlowNode* a, FlowStep& s) {
  // Pairs of the flow's field name and the event's: a flow's body is looked for in alertBody, its
  // sound in soundName.
  return expectEvent("banner", {{"body", "alertBody"}, {"badge", "badge"}, {"sound", "soundName"}},
                     "body", a, s);
}
Why expectAlert(const FlowNode* a, FlowStep& s) {
  return expectEvent("alert", {{"title", "title"}, {"message", "message"}, {"buttons", "buttons"}},
                     "title", a, s);
}
Why expectSheet(const FlowNode* a, FlowStep& s) {
  return expectEvent("share", {{"text", "text"}}, "text", a, s);
}
Why expectComposer(const FlowNode* a, FlowStep& s) {
  return expectEvent("composer", {{"recipients", "recipients"}, {"body", "body"}}, "body", a, s);
}
Why expectOpenedUrl(const FlowNode* a, FlowStep& s) {
  return expectEvent("openURL", {{"url", "url"}}, "url", a, s);
}

Why expectBadge(const FlowNode* arg, FlowStep& step) {
  step.kind = StepKind::ExpectBadge;
  const FlowNode* number = arg;
  if (arg && arg->isMap()) {
    if (auto bad = onlyFields(*arg, {"number"}, step.name)) return bad;
    number = arg->field("number");
  }
  auto j = number ? number->toJSON() : nlohmann::json();
  if (!j.is_number_integer() || j.get<long long>() < 0 || j.get<long long>() > 1000000000)
    return "expectBadge needs a whole number from 0, not " +
           (number ? number->describe() : "nothing");
  step.number = j.get<long>();
  return std::nullopt;
}

Why expectLog(const FlowNode* arg, FlowStep& step) {
  step.kind = StepKind::ExpectLog;
  if (auto bad = textOf(arg, step, "matches")) return bad;
  if (step.text.size() > FlowVocabulary::kMaxPatternBytes)
    return "expectLog's pattern is longer than " +
           std::to_string(FlowVocabulary::kMaxPatternBytes) + " bytes";
  // RE2 matches in time linear in the text whatever the pattern, so no pattern hangs the run.
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(1 << 20);
  RE2 pattern(step.text, options);
  if (!pattern.ok()) return "expectLog's pattern is not a regular expression: " + pattern.error();
  return std::nullopt;
}

// The names expectNone may wait for. A misspelt event would never come, so without this check its
// step would hold every time.
const char* const kEvents[] = {"alert",    "banner", "badge",   "sound",  "openURL",
                               "composer", "share",  "dismiss", "splash", "log"};

Why expectNone(const FlowNode* arg, FlowStep& step) {
  step.kind = StepKind::ExpectNone;
  if (!arg || !arg->isMap()) return std::string("expectNone takes {event: NAME, for: SECONDS}");
  if (auto bad = onlyFields(*arg, {"event", "for"}, step.name)) return bad;
  if (auto bad = scalarText(arg->field("event"), "expectNone's event", step.event)) return bad;
  bool known = false;
  for (const char* e : kEvents) known = known || step.event == e;
  if (!known) return "expectNone's event \"" + step.event + "\" is not an event of the console";
  step.seconds = 3;
  if (arg->field("for"))
    if (auto bad = seconds(arg->field("for"), "expectNone's for", step.seconds)) return bad;
  return std::nullopt;
}

Why answerAlert(const FlowNode* a, FlowStep& s) {
  s.kind = StepKind::AnswerAlert;
  return textOf(a, s, "button");
}

Why tapBanner(const FlowNode* arg, FlowStep& step) {
  step.kind = StepKind::TapBanner;
  if (!arg || arg->type == FlowNode::Type::Null) return std::nullopt;
  step.hasText = true;
  return textOf(arg, step, "body");
}

Why composer(const FlowNode* arg, FlowStep& step) {
  step.kind = StepKind::Composer;
  static const std::map<std::string, long> outcomes{{"cancelled", 0}, {"sent", 1}, {"failed", 2}};
  std::string outcome;
  if (auto bad = scalarText(arg, "composer", outcome)) return bad;
  auto found = outcomes.find(outcome);
  if (found == outcomes.end())
    return "composer is sent, cancelled or failed, not \"" + outcome + "\"";
  step.text = outcome;
  step.number = found->second;
  return std::nullopt;
}

Why share(const FlowNode* a, FlowStep& s) {
  s.kind = StepKind::Share;
  return textOf(a, s, "target");
}
Why shareCancel(const FlowNode* a, FlowStep& s) {
  s.kind = StepKind::ShareCancel;
  return noArgument(a, s);
}

Why restart(const FlowNode* arg, FlowStep& step) {
  step.kind = StepKind::Restart;
  if (!arg || arg->type == FlowNode::Type::Null) return std::nullopt;
  if (!arg->isMap()) return "restart is bare or {fromNotification: last}, not " + arg->describe();
  if (auto bad = onlyFields(*arg, {"fromNotification"}, step.name)) return bad;
  const FlowNode* from = arg->field("fromNotification");
  if (!from || !from->isScalar() || from->scalar != "last")
    return std::string("restart's fromNotification is last (the last delivered notification)");
  step.fromNotification = true;
  return std::nullopt;
}

Why wait(const FlowNode* a, FlowStep& s) {
  s.kind = StepKind::Wait;
  return seconds(a, "wait", s.seconds);
}

// "+5s", "+1.5s", "+2m", "+250ms", or a plain number of seconds.
Why clock(const FlowNode* arg, FlowStep& step) {
  step.kind = StepKind::Clock;
  if (arg && arg->isScalar() && !arg->quoted && arg->toJSON().is_number())
    return seconds(arg, "clock", step.seconds);
  std::string text;
  if (auto bad = scalarText(arg, "clock", text)) return bad;
  const std::string form = "clock is +Ns, +Nms or +Nm (e.g. +5s), not \"" + text + "\"";
  if (text.size() < 3 || text.size() > 24 || text[0] != '+') return form;
  std::string number = text.substr(1);
  double unit = 1;
  if (number.ends_with("ms")) {
    unit = 0.001, number.resize(number.size() - 2);
  } else if (number.ends_with("s")) {
    number.pop_back();
  } else if (number.ends_with("m")) {
    unit = 60, number.pop_back();
  } else {
    return form;
  }
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) return form;
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(number, &used);
  } catch (const std::exception&) {
    return form;
  }
  if (used != number.size()) return form;
  step.seconds = value * unit;
  if (!(step.seconds > 0) || step.seconds > 24 * 3600)
    return "clock moves forward by more than 0 and at most a day, not \"" + text + "\"";
  return std::nullopt;
}

// The record the runner's store lists from this step on: {version: TEXT, trackViewUrl: TEXT}, or
// unlisted (the store knows no such app). The version is taken as written, so 2.10 stays 2.10.
Why store(const FlowNode* arg, FlowStep& step) {
  step.kind = StepKind::Store;
  if (arg && arg->isScalar() && !arg->quoted && arg->scalar == "unlisted") {
    step.record = nullptr;
    return std::nullopt;
  }
  if (!arg || !arg->isMap())
    return "store is {version: TEXT, trackViewUrl: URL} or unlisted, not " +
           (arg ? arg->describe() : std::string("nothing"));
  if (auto bad = onlyFields(*arg, {"version", "trackViewUrl"}, step.name)) return bad;
  if (!arg->field("version"))
    return std::string("store needs the version that the store lists ({version: \"2.0\"})");
  std::string version, page;
  if (auto bad = scalarText(arg->field("version"), "store's version", version)) return bad;
  if (version.empty() || version.size() > FlowVocabulary::kMaxStoreVersionBytes)
    return "store's version is from 1 to " + std::to_string(FlowVocabulary::kMaxStoreVersionBytes) +
           " bytes of text";
  step.record = {{"version", version}};
  if (const FlowNode* url = arg->field("trackViewUrl")) {
    if (auto bad = scalarText(url, "store's trackViewUrl", page)) return bad;
    if (page.size() > FlowVocabulary::kMaxStoreURLBytes)
      return "store's trackViewUrl is longer than " +
             std::to_string(FlowVocabulary::kMaxStoreURLBytes) + " bytes";
    step.record["trackViewUrl"] = page;
  }
  return std::nullopt;
}

const std::map<std::string, Word>& words() {
  static const std::map<std::string, Word> table{
      {"home", {home, false}},
      {"reopen", {reopen, false}},
      {"memoryWarning", {memoryWarning, false}},
      {"openUrl", {openUrl, false}},
      {"pushToken", {pushToken, false}},
      {"tapOn", {tapOn, true}},
      {"inputText", {inputText, false}},
      {"scroll", {scroll, false}},
      {"rotate", {rotate, false}},
      {"assertVisible", {assertVisible, true}},
      {"assertNotVisible", {assertNotVisible, true}},
      {"assertTrue", {assertTrue, true}},
      {"expectBanner", {expectBanner, true}},
      {"expectAlert", {expectAlert, true}},
      {"expectSheet", {expectSheet, true}},
      {"expectComposer", {expectComposer, true}},
      {"expectOpenedUrl", {expectOpenedUrl, true}},
      {"expectBadge", {expectBadge, true}},
      {"expectLog", {expectLog, true}},
      {"expectNone", {expectNone, false}},
      {"answerAlert", {answerAlert, true}},
      {"tapBanner", {tapBanner, true}},
      {"composer", {composer, true}},
      {"share", {share, true}},
      {"shareCancel", {shareCancel, true}},
      {"restart", {restart, false}},
      {"wait", {wait, false}},
      {"clock", {clock, false}},
      {"store", {store, false}},
  };
  return table;
}

Why within(const FlowNode& node, FlowStep& step) {
  double s = 0;
  if (auto bad = seconds(&node, step.name + "'s within", s)) return bad;
  // Parts of a millisecond are cut off, not rounded: 1.5 seconds gives 1500, 0.0015 seconds gives
  // 1.
  step.within = std::chrono::milliseconds(static_cast<long long>(s * 1000));
  return std::nullopt;
}

// The JSON form of a console command: `- {cmd: home}`.
Why commandStep(const FlowNode& node, FlowStep& step) {
  auto command = node.toJSON();
  step.name = command["cmd"].is_string() ? command["cmd"].get<std::string>() : "cmd";
  if (command["cmd"] == "clock") {
    // The clock's command is the clock step's: checked the same way.
    if (command.size() != 2 || !node.field("advance"))
      return std::string("{cmd: clock} takes advance (seconds)");
    step.kind = StepKind::Clock;
    return seconds(node.field("advance"), "clock's advance", step.seconds);
  }
  return consoleCommand(std::move(command), step);
}

}  // namespace

std::optional<std::string> FlowVocabulary::make(const FlowNode& node, FlowStep& step) {
  step.line = node.line;
  const FlowNode* arg = nullptr;
  const FlowNode* withinNode = nullptr;
  if (node.isScalar() && !node.quoted) {
    step.name = node.scalar;
  } else if (node.isMap() && node.field("cmd")) {
    return commandStep(node, step);
  } else if (node.isMap() && !node.fields.empty()) {
    // The step's word is its map's first key; `within` may stand beside it.
    step.name = node.fields.front().key;
    arg = &node.fields.front().value;
    for (std::size_t i = 1; i < node.fields.size(); ++i) {
      if (node.fields[i].key != "within")
        return "one step a list item: \"" + node.fields[i].key + "\" beside \"" + step.name +
               "\" (start a new item with -)";
      withinNode = &node.fields[i].value;
    }
  } else {
    return "a step is a word (- home), a word with its argument (- tapOn: \"text\") or a console "
           "command ({cmd: home}), not " +
           node.describe();
  }
  auto found = words().find(step.name);
  if (found == words().end()) {
    std::string shown =
        step.name.size() > 40 ? std::string(ns::utf8Prefix(step.name, 40)) + "..." : step.name;
    return "unknown step \"" + shown + "\"";
  }
  if (auto bad = found->second.build(arg, step)) return bad;
  if (arg && arg->isMap()) {
    if (const FlowNode* inner = arg->field("within")) withinNode = inner;
  }
  if (withinNode) {
    if (!found->second.waits) return step.name + " does not wait, so it takes no within";
    if (auto bad = within(*withinNode, step)) return bad;
  }
  return std::nullopt;
}

// The names come in the map's sorted order, not in the order of the table's text.
std::vector<std::string> FlowVocabulary::names() {
  std::vector<std::string> out;
  for (const auto& [name, word] : words()) out.push_back(name);
  return out;
}

// From the name a flow writes to the identifier the sheet's targets use. A name not listed comes
// back unchanged, so a flow may also write the identifier itself, such as qzone.
std::string FlowVocabulary::shareTarget(const std::string& shown) {
  static const std::map<std::string, std::string> targets{{"新浪微博", "sinaweibo"},
                                                          {"腾讯微博", "tencentweibo"},
                                                          {"微信好友", "wechatsession"},
                                                          {"微信朋友圈", "wechattimeline"},
                                                          {"QQ空间", "qzone"},
                                                          {"QQ", "qq"},
                                                          {"人人网", "renren"},
                                                          {"豆瓣", "douban"},
                                                          {"邮件", "email"},
                                                          {"短信", "sms"}};
  auto found = targets.find(shown);
  return found == targets.end() ? shown : found->second;
}

#include "host/flow/FlowRunner.h"

#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "host/flow/FlowPageScript.h"
#include "host/flow/FlowText.h"
#include "host/flow/FlowVocabulary.h"
#include "platform/foundation/TextEncoding.h"

namespace {

using flowtext::dump;
using flowtext::plain;
using flowtext::seconds;

// How long the host gets to start (the browser included): far beyond what it takes, so that
// only a broken host reaches it.
constexpr std::chrono::seconds kStartTimeout{30};
// How often a polled expectation looks again.
constexpr std::chrono::milliseconds kPoll{100};
// A report shows what the device did in the last seconds before the failure.
constexpr std::chrono::seconds kReportWindow{10};
// Counts the newest lines; older ones are dropped first.
constexpr std::size_t kReportLogLines = 40;

// Lists must have the same length and order, element by element. Other values are compared in the
// form plain gives them, and a list or map never matches a wanted single value.
bool matches(const nlohmann::json& wanted, const nlohmann::json& actual) {
  if (wanted.is_array()) {
    if (!actual.is_array() || actual.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i)
      if (!matches(wanted[i], actual[i])) return false;
    return true;
  }
  if (actual.is_array() || actual.is_object()) return false;
  return plain(wanted) == plain(actual);
}

std::string shorten(std::string text, std::size_t max = 300) {
  if (text.size() <= max) return text;
  return std::string(ns::utf8Prefix(text, max)) + "...";
}

// The file copied whole to `to` (through a temporary beside it named with `unique`, so that
// flows of the same name running at once do not write into each other's), or not at all.
bool flowRunnerCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::filesystem::path& unique) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  auto temporary = to;
  temporary += ".tmp-" + unique.string();
  if (std::filesystem::copy_file(from, temporary, std::filesystem::copy_options::overwrite_existing,
                                 ec)) {
    std::filesystem::rename(temporary, to, ec);
    if (!ec) return true;
  }
  std::filesystem::remove(temporary, ec);
  return false;
}

}  // namespace

FlowRunner::FlowRunner(Options options, const Flow& flow)
    : options_(std::move(options)), flow_(flow) {}

// The host goes first, because its process works in the folder being removed. The error_code form
// keeps a failed removal from throwing out of the destructor, and folder_ is empty when none was
// made.
FlowRunner::~FlowRunner() {
  host_.reset();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

FlowRunner::Handler FlowRunner::handlerFor(FlowStep::Kind kind) {
  using K = FlowStep::Kind;
  switch (kind) {
    case K::Command:
      return &FlowRunner::command;
    case K::Clock:
      return &FlowRunner::clock;
    case K::TapOn:
      return &FlowRunner::tapOn;
    case K::AssertVisible:
      return &FlowRunner::assertVisible;
    case K::AssertNotVisible:
      return &FlowRunner::assertNotVisible;
    case K::AssertTrue:
      return &FlowRunner::assertTrue;
    case K::ExpectEvent:
      return &FlowRunner::expectEvent;
    case K::ExpectBadge:
      return &FlowRunner::expectBadge;
    case K::ExpectLog:
      return &FlowRunner::expectLog;
    case K::ExpectNone:
      return &FlowRunner::expectNone;
    case K::AnswerAlert:
      return &FlowRunner::answerAlert;
    case K::TapBanner:
      return &FlowRunner::tapBanner;
    case K::Composer:
      return &FlowRunner::composer;
    case K::Share:
      return &FlowRunner::share;
    case K::ShareCancel:
      return &FlowRunner::shareCancel;
    case K::Restart:
      return &FlowRunner::restart;
    case K::Wait:
      return &FlowRunner::wait;
    case K::Store:
      return &FlowRunner::store;
  }
  return &FlowRunner::command;
}

FlowResult FlowRunner::run() {
  FlowResult result;
  result.name = flow_.name;
  result.file = flow_.file;
  auto started = Clock::now();
  char pattern[] = "/tmp/corvel-flow-XXXXXX";
  if (const char* dir = ::mkdtemp(pattern)) {
    folder_ = dir;
  } else {
    result.failure = failureAt(nullptr, {false, "a temporary folder for the device", "none"});
    return result;
  }
  const FlowStep* failed = nullptr;
  std::size_t first = 0;
  Outcome outcome = openStore(first);
  result.stepsRun = first;
  if (outcome.held) outcome = startHost("");
  const auto stepsStarted = Clock::now();
  for (std::size_t i = first; i < flow_.steps.size(); ++i) {
    const FlowStep& step = flow_.steps[i];
    if (!outcome.held) break;
    if (step.touchesPage() && !pageReady_) {
      outcome = waitForPage();
      if (!outcome.held) {
        failed = &step;
        break;
      }
    }
    try {
      outcome = (this->*handlerFor(step.kind))(step);
    } catch (const std::exception& e) {
      outcome = {false, "the step to run", std::string("an error: ") + e.what()};
    }
    if (!outcome.held) {
      failed = &step;
      break;
    }
    ++result.stepsRun;
  }
  result.stepsDuration =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - stepsStarted);
  if (!outcome.held) result.failure = failureAt(failed, outcome);
  if (host_) {
    auto status = host_->quit(std::chrono::seconds(15));
    if (!result.failure && status && *status != 0)
      result.failure = failureAt(
          nullptr, {false, "the host to quit with status 0", "status " + std::to_string(*status)});
  }
  store_.reset();
  result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return result;
}

FlowRunner::Outcome FlowRunner::openStore(std::size_t& leading) {
  const auto& steps = flow_.steps;
  leading = 0;
  if (std::none_of(steps.begin(), steps.end(),
                   [](const FlowStep& s) { return s.kind == FlowStep::Kind::Store; }))
    return {};
  auto listening = FlowStore::start();
  if (!listening) return {false, "the flow's store to listen", listening.error()};
  store_ = listening.take();
  // The store steps at the top are the store's record before the device asks anything.
  for (; leading < steps.size() && steps[leading].kind == FlowStep::Kind::Store; ++leading)
    store(steps[leading]);
  return {};
}

FlowRunner::Outcome FlowRunner::startHost(const std::string& launchNotification) {
  // The device's console is the flow's, not the person's at the machine.
  std::vector<std::string> args{"--json",   "--scripted-console",
                                "--bundle", options_.bundle.string(),
                                "--device", (folder_ / "device").string()};
  if (!options_.chromium.empty())
    args.insert(args.end(), {"--chromium", options_.chromium.string()});
  if (!launchNotification.empty())
    args.insert(args.end(), {"--launch-notification", launchNotification});
  FlowHost::Environment environment;
  if (store_) environment.emplace_back("CORVEL_SETTING_StoreLookupURL", store_->lookupURL());
  auto started = FlowHost::start(options_.executable, args, folder_ / "host.err", environment);
  if (!started) return {false, "the host to start", started.error()};
  host_ = started.take();
  used_.clear();
  answered_.clear();
  pageReady_ = false;
  auto ready = host_->waitFor(
      [](std::size_t, const nlohmann::json& j) { return j.value("event", "") == "ready"; },
      Clock::now() + kStartTimeout);
  if (!ready)
    return {false, "the host to start (its ready event)", shorten(host_->errorTail(), 1000)};
  return {};
}

// Holds at once when there is no host. After any other call host_ is null, whatever the outcome,
// so no handler may use it until startHost has run.
FlowRunner::Outcome FlowRunner::stopHost() {
  if (!host_) return {};
  auto status = host_->quit(std::chrono::seconds(15));
  auto lines = host_->lines();
  // Copied after the quit, to include the last output, and before the reset, which destroys it.
  // This lets a report's time window reach back across a restart.
  past_.insert(past_.end(), lines.begin(), lines.end());
  host_.reset();
  if (!status || *status != 0)
    return {false, "the host to quit with status 0",
            status ? "status " + std::to_string(*status) : "it did not end"};
  return {};
}

// The page exists once the host says its document has loaded: an eval before that finds none.
FlowRunner::Outcome FlowRunner::waitForPage() {
  // The type is checked before the comparison because value() would throw on an event that is not
  // a string.
  auto isPageLoaded = [](std::size_t, const nlohmann::json& line) {
    if (!line.is_object()) return false;
    auto event = line.find("event");
    return event != line.end() && event->is_string() && *event == "page-loaded";
  };
  if (host_->waitFor(isPageLoaded, Clock::now() + kStartTimeout)) {
    pageReady_ = true;
    return {};
  }
  return {false, "the page to load (a page-loaded event)",
          host_->ended() ? "the host ended first" : "no page-loaded event"};
}

// No value means that no reply came or the console refused; only a refusal fills in error. A reply
// that is ok but has no string result gives empty text, which is a value.
std::optional<std::string> FlowRunner::eval(const std::string& script, std::string* error) {
  auto reply = host_->command({{"cmd", "eval"}, {"script", script}}, kReplyTimeout);
  if (!reply) return std::nullopt;
  if (!reply->value("ok", false)) {
    if (error) *error = reply->value("error", reply->value("message", std::string("failed")));
    return std::nullopt;
  }
  auto result = reply->find("result");
  return result != reply->end() && result->is_string() ? result->get<std::string>() : "";
}

// Other handlers build a command and pass it here, so replies are judged in one place. A reply
// without an ok field counts as accepted; only ok: false or an error event fails.
FlowRunner::Outcome FlowRunner::command(const FlowStep& step) {
  auto reply = host_->command(step.command, kReplyTimeout);
  if (!reply) return {false, "a reply to " + dump(step.command), "none within 20 s"};
  if (reply->value("event", "") == "error" || !reply->value("ok", true))
    return {false, "the console to take " + dump(step.command), "refused: " + dump(*reply)};
  return {};
}

FlowRunner::Outcome FlowRunner::clock(const FlowStep& step) {
  // Works on a copy, as the flow's own step must stay as read. A step of 5 seconds sends {"cmd":
  // "clock", "advance": 5}.
  FlowStep sent = step;
  sent.command = {{"cmd", "clock"}, {"advance", step.seconds}};
  return command(sent);
}

// Looks for the text until it is found or time is up, at least once even with a zero limit. The
// script scrolls the element into view and answers its centre, such as {"x":120,"y":300}, and the
// tap goes through the console at that point. The first usable point decides: a refused tap is not
// tried again.
FlowRunner::Outcome FlowRunner::tapOn(const FlowStep& step) {
  auto deadline = Clock::now() + step.within;
  std::string error;
  do {
    auto centre = eval(FlowPageScript::find(step.text, true), &error);
    if (centre && !centre->empty()) {
      // Parsing without exceptions gives a discarded value for bad text; that is no object, so the
      // loop looks again.
      auto point = nlohmann::json::parse(*centre, nullptr, false);
      if (point.is_object() && point["x"].is_number() && point["y"].is_number())
        return command(FlowStep{.command = {{"cmd", "tap"}, {"x", point["x"]}, {"y", point["y"]}}});
    }
    std::this_thread::sleep_for(kPoll);
  } while (Clock::now() < deadline && !host_->ended());
  // error keeps the last refusal of any try, even if later tries ran and found nothing.
  return {false, "an element showing \"" + step.text + "\" within " + seconds(step.within),
          error.empty() ? "none in the page" : "the page's error: " + error};
}

// Asks without scrolling, so the check does not move the page. An element outside the viewport
// still counts, since the script tests layout boxes and style, not position.
FlowRunner::Outcome FlowRunner::assertVisible(const FlowStep& step) {
  auto deadline = Clock::now() + step.within;
  do {
    auto found = eval(FlowPageScript::find(step.text, false));
    if (found && *found == "1") return {};
    std::this_thread::sleep_for(kPoll);
  } while (Clock::now() < deadline && !host_->ended());
  return {false, "\"" + step.text + "\" visible in the page within " + seconds(step.within),
          "not shown"};
}

// The first look that finds nothing is enough, so text that has not appeared yet counts as gone.
FlowRunner::Outcome FlowRunner::assertNotVisible(const FlowStep& step) {
  auto deadline = Clock::now() + step.within;
  do {
    auto found = eval(FlowPageScript::find(step.text, false));
    // Needs a real, empty answer: a failed eval gives no value and proves nothing about the page.
    if (found && found->empty()) return {};
    std::this_thread::sleep_for(kPoll);
  } while (Clock::now() < deadline && !host_->ended());
  return {false, "\"" + step.text + "\" gone from the page within " + seconds(step.within),
          "still shown"};
}

// Errors are retried like a false value, since a script may refer to something the page has not
// set up yet. The failure shows the last answer.
FlowRunner::Outcome FlowRunner::assertTrue(const FlowStep& step) {
  auto deadline = Clock::now() + step.within;
  std::string last = "false";
  do {
    std::string error;
    auto value = eval(FlowPageScript::truth(step.text), &error);
    if (value && *value == "true") return {};
    last = value ? *value : "an error: " + error;
    std::this_thread::sleep_for(kPoll);
  } while (Clock::now() < deadline && !host_->ended());
  return {false, "(" + step.text + ") to be true within " + seconds(step.within), last};
}

FlowRunner::Outcome FlowRunner::expectEvent(const FlowStep& step) {
  auto found = host_->waitFor(
      [&](std::size_t i, const nlohmann::json& j) {
        if (used_.count(i) || j.value("event", "") != step.event) return false;
        // Only the fields named in the flow are compared; others in the event are ignored.
        for (const auto& [field, wanted] : step.match.items())
          if (!j.contains(field) || !matches(wanted, j[field])) return false;
        return true;
      },
      Clock::now() + step.within);
  if (found) {
    used_.insert(*found);
    return {};
  }
  std::string wanted =
      (step.event == "alert" || step.event == "openURL" ? "an " : "a ") + step.event + " event";
  if (!step.match.empty()) wanted += " with " + dump(step.match);
  return {false, wanted + " within " + seconds(step.within), seenOf(step.event)};
}

// Lists every event of the kind from the current host, including those earlier steps have used.
std::string FlowRunner::seenOf(const std::string& event) {
  std::string seen;
  for (const auto& line : host_->lines())
    if (line.json->value("event", "") == event)
      seen += (seen.empty() ? "" : "; ") + dump(*line.json);
  return seen.empty() ? "no " + event + " event" : shorten("only " + seen, 1500);
}

// Asks for the present state and does not wait for a badge event, so a badge that was set long
// before the step holds too.
FlowRunner::Outcome FlowRunner::expectBadge(const FlowStep& step) {
  auto deadline = Clock::now() + step.within;
  std::string last = "no state";
  do {
    auto reply = host_->command({{"cmd", "state"}}, kReplyTimeout);
    if (reply && reply->contains("state") && (*reply)["state"].is_object()) {
      const auto& badge = (*reply)["state"]["badge"];
      if (badge.is_number_integer() && badge.get<long>() == step.number) return {};
      last = "badge " + dump(badge);
    }
    std::this_thread::sleep_for(kPoll);
  } while (Clock::now() < deadline && !host_->ended());
  return {false, "badge " + std::to_string(step.number) + " within " + seconds(step.within), last};
}

// The pattern may match anywhere in the text. Lines are not marked as used, so one log line can
// satisfy several steps, and one printed before the step counts.
FlowRunner::Outcome FlowRunner::expectLog(const FlowStep& step) {
  RE2::Options options;
  options.set_log_errors(false);
  // Limits RE2 to 1 MiB for this pattern. One that needs more fails to compile, and then it
  // matches nothing.
  options.set_max_mem(1 << 20);
  RE2 pattern(step.text, options);
  auto found = host_->waitFor(
      [&](std::size_t, const nlohmann::json& j) {
        if (j.value("event", "") != "log") return false;
        auto text = j.find("text");
        return text != j.end() && text->is_string() &&
               RE2::PartialMatch(text->get_ref<const std::string&>(), pattern);
      },
      Clock::now() + step.within);
  if (found) return {};
  return {false, "a log line matching /" + step.text + "/ within " + seconds(step.within),
          "none (see the log below)"};
}

FlowRunner::Outcome FlowRunner::expectNone(const FlowStep& step) {
  // Only lines from here on count: with 12 lines printed so far, the search starts at index 12,
  // and an earlier event of the kind does not fail the step.
  std::size_t from = host_->lineCount();
  auto found = host_->waitFor(
      [&](std::size_t, const nlohmann::json& j) { return j.value("event", "") == step.event; },
      Clock::now() + std::chrono::milliseconds(static_cast<long long>(step.seconds * 1000)), from);
  if (!found) return {};
  auto lines = host_->lines();
  return {false,
          "no " + step.event + " event for " +
              seconds(std::chrono::milliseconds(static_cast<long long>(step.seconds * 1000))),
          dump(*lines[*found].json)};
}

// The notification must be read before stopHost, which discards the host and its lines.
FlowRunner::Outcome FlowRunner::restart(const FlowStep& step) {
  std::string notification;
  if (step.fromNotification) {
    for (const auto& line : host_->lines())
      if (line.json->value("event", "") == "banner" && line.json->contains("notification"))
        notification = plain((*line.json)["notification"]);
    // Lets a second restart launch from the same notification when no new banner has come since
    // the first.
    if (notification.empty()) notification = lastNotification_;
    if (notification.empty())
      return {false, "a delivered notification to launch from", "no banner came"};
    lastNotification_ = notification;
  }
  // After a bad exit no new host is started, so the report draws on past_ alone and has no
  // screenshot.
  if (auto stopped = stopHost(); !stopped.held) return stopped;
  return startHost(notification);
}

// Sleeps in real time, unlike the clock step, which tells the device to advance its own.
FlowRunner::Outcome FlowRunner::wait(const FlowStep& step) {
  std::this_thread::sleep_for(
      std::chrono::milliseconds(static_cast<long long>(step.seconds * 1000)));
  if (host_->ended()) return {false, "the host to keep running", "it ended"};
  return {};
}

FlowRunner::Outcome FlowRunner::store(const FlowStep& step) {
  if (!store_) return {false, "the flow's store", "none"};
  store_->list(step.record);
  return {};
}

FlowFailure FlowRunner::failureAt(const FlowStep* step, const Outcome& outcome) {
  FlowFailure failure;
  if (step) {
    failure.line = step->line;
    failure.step = step->source;
  }
  failure.expected = outcome.expected;
  failure.got = outcome.got;
  auto now = Clock::now();
  std::vector<FlowHost::Line> lines = past_;
  if (host_) {
    auto current = host_->lines();
    lines.insert(lines.end(), current.begin(), current.end());
  }
  auto stamp = [&](const FlowHost::Line& line) {
    char at[32];
    std::snprintf(at, sizeof at, "%+6.1fs ", -std::chrono::duration<double>(now - line.at).count());
    return std::string(at);
  };
  for (const auto& line : lines) {
    if (now - line.at > kReportWindow) continue;
    const std::string event = line.json->value("event", "");
    // The runner's own looks at the page and the state are not what the device did.
    const std::string replyTo = event == "reply" ? line.json->value("cmd", "") : "";
    if (replyTo == "eval" || replyTo == "state") continue;
    if (event == "log")
      failure.log.push_back(stamp(line) +
                            shorten(plain(line.json->value("text", nlohmann::json()))));
    else
      failure.events.push_back(stamp(line) + shorten(dump(*line.json)));
  }
  if (failure.log.size() > kReportLogLines)
    failure.log.erase(failure.log.begin(), failure.log.end() - kReportLogLines);
  if (host_ && !host_->ended() && !options_.screenshotFolder.empty()) {
    // The device's console is held to its own Screenshots/ (as the flow's screenshots are), so
    // the picture is taken there and the runner, which chose the folder, copies it out.
    const std::string name = flow_.name + ".png";
    auto reply = host_->command({{"cmd", "screenshot"}, {"path", name}}, kReplyTimeout);
    std::error_code ec;
    auto path = std::filesystem::absolute(options_.screenshotFolder / name, ec);
    if (!ec && reply && reply->value("ok", false) &&
        flowRunnerCopy(folder_ / "device" / "Screenshots" / name, path, folder_.filename()))
      failure.screenshot = path;
  }
  return failure;
}

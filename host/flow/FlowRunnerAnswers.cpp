// The answers a flow gives to what the app shows: an alert's button, a banner's tap, the
// composer's outcome, a share target. Each answers the newest presentation of its kind that is
// still unanswered, waiting for one up to the step's bound.
#include <algorithm>

#include "host/flow/FlowRunner.h"
#include "host/flow/FlowText.h"
#include "host/flow/FlowVocabulary.h"

namespace {

using flowtext::dump;
using flowtext::plain;
using flowtext::seconds;

}  // namespace

// answered_ holds line indexes, which differ between events of any kind, so one set serves alerts,
// banners, composers and sheets alike. The returned index stays open until the caller puts it
// there; without that the next step would be handed the same presentation again.
std::optional<std::size_t> FlowRunner::latest(
    const std::string& event, std::chrono::milliseconds within,
    const std::function<bool(const nlohmann::json&)>& accept) {
  // The newest one not answered yet, whether or not an expectation saw it; else the first that
  // comes.
  auto lines = host_->lines();
  // The test comes before the decrement, so the unsigned i gets down to 0 and an empty list ends
  // at once: with three lines i is 2, 1, 0.
  for (std::size_t i = lines.size(); i-- > 0;) {
    const auto& j = *lines[i].json;
    if (j.value("event", "") == event && !answered_.count(i) && accept(j)) return i;
  }
  return host_->waitFor(
      [&](std::size_t i, const nlohmann::json& j) {
        return j.value("event", "") == event && !answered_.count(i) && accept(j);
      },
      Clock::now() + within, lines.size());
}

FlowRunner::Outcome FlowRunner::sendAnswer(const nlohmann::json& answer, const std::string& what) {
  auto reply = host_->command(answer, kReplyTimeout);
  // The text repeats kReplyTimeout's value by hand, so the two have to change together.
  if (!reply) return {false, "a reply to " + what, "none within 20 s"};
  // A reply without ok counts as a refusal, and so does one whose event is error, whatever its ok
  // says.
  if (reply->value("event", "") == "error" || !reply->value("ok", false))
    return {false, what + " to be taken", "refused: " + dump(*reply)};
  return {};
}

FlowRunner::Outcome FlowRunner::answerAlert(const FlowStep& step) {
  // An alert without this button is passed over, so an older open alert that has it can be
  // answered while a newer one is showing.
  auto hasButton = [&](const nlohmann::json& j) {
    auto buttons = j.find("buttons");
    return buttons != j.end() && buttons->is_array() &&
           std::find(buttons->begin(), buttons->end(), step.text) != buttons->end();
  };
  auto index = latest("alert", step.within, hasButton);
  if (!index)
    return {false, "an alert with the button \"" + step.text + "\" within " + seconds(step.within),
            seenOf("alert")};
  // Marked before the answer goes out, so a refused answer still uses the alert up.
  answered_.insert(*index);
  auto alert = *host_->line(*index);
  const auto& buttons = alert["buttons"];
  // The command names the button by its zero-based place: with the buttons Cancel and OK, the text
  // OK gives 1. hasButton has already found the text, so the search cannot end at end(); of two
  // equal titles the first is taken.
  long button = std::find(buttons.begin(), buttons.end(), step.text) - buttons.begin();
  return sendAnswer({{"cmd", "button"}, {"id", alert["id"]}, {"index", button}},
                    "the alert's button \"" + step.text + "\"");
}

FlowRunner::Outcome FlowRunner::tapBanner(const FlowStep& step) {
  auto index = latest("banner", step.within, [&](const nlohmann::json& j) {
    // With no body named, any open banner will do. Otherwise plain() compares as text, so a
    // numeric body 10086 matches the text 10086.
    return !step.hasText || (j.contains("alertBody") && plain(j["alertBody"]) == step.text);
  });
  std::string which = step.hasText ? "a banner \"" + step.text + "\"" : "a banner";
  if (!index) return {false, which + " to tap within " + seconds(step.within), seenOf("banner")};
  auto banner = *host_->line(*index);
  answered_.insert(*index);
  return sendAnswer(
      {{"cmd", "tap-banner"}, {"id", plain(banner.value("notification", nlohmann::json()))}},
      "the tap on " + which);
}

FlowRunner::Outcome FlowRunner::composer(const FlowStep& step) {
  auto index = latest("composer", step.within, [](const nlohmann::json&) { return true; });
  if (!index) return {false, "the composer within " + seconds(step.within), seenOf("composer")};
  auto shown = *host_->line(*index);
  answered_.insert(*index);
  // The number was set by the vocabulary's composer builder; the text is the same outcome as a
  // word, for the report.
  return sendAnswer({{"cmd", "composer"}, {"id", shown["id"]}, {"index", step.number}},
                    "the composer's " + step.text);
}

FlowRunner::Outcome FlowRunner::share(const FlowStep& step) {
  auto index = latest("share", step.within, [](const nlohmann::json&) { return true; });
  if (!index) return {false, "the share sheet within " + seconds(step.within), seenOf("share")};
  auto sheet = *host_->line(*index);
  answered_.insert(*index);
  std::string target = FlowVocabulary::shareTarget(step.text);
  const auto& targets = sheet["targets"];
  // The sheet is already marked as answered here, so a target it does not offer uses it up. The
  // comparison is on the translated name: 微信好友 is looked for as wechatsession.
  if (!targets.is_array() || std::find(targets.begin(), targets.end(), target) == targets.end())
    return {false, "the share target \"" + step.text + "\" on the sheet",
            "targets " + dump(targets)};
  return sendAnswer({{"cmd", "share"}, {"id", sheet["id"]}, {"target", target}},
                    "the share to " + step.text);
}

FlowRunner::Outcome FlowRunner::shareCancel(const FlowStep& step) {
  auto index = latest("share", step.within, [](const nlohmann::json&) { return true; });
  if (!index) return {false, "the share sheet within " + seconds(step.within), seenOf("share")};
  auto sheet = *host_->line(*index);
  answered_.insert(*index);
  return sendAnswer({{"cmd", "share-cancel"}, {"id", sheet["id"]}}, "the share sheet's cancel");
}

// The console's output: events and replies formatted and handed to the output's writer and to
// the panels' sinks, never calling out under the console's lock.
#include <utility>

#include "host/phone/DeviceConsole.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/MainThread.h"
#include "platform/uikit/UIApplication.h"

// Events enter through emit or emitTo and meet in writeEvent, which formats them for the console's
// mode and, as JSON, for the panels; finished reply lines come in through writeLine. Each path
// queues its lines while holding mutex_, which fixes one order for output and panels alike, and
// drains the outbox only after letting go. addSink relies on the same lock to put a new panel's
// catch-up lines ahead of later events. Log lines are also kept in a bounded backlog for that
// catch-up.
void DeviceConsole::emit(const std::string& event, nlohmann::json fields) {
  writeEvent(event, fields);
}

// An id that matches no sink reaches nobody, and kOutput reaches the console alone, since panel
// ids start at 1.
void DeviceConsole::emitTo(int sink, const std::string& event, nlohmann::json fields) {
  writeEvent(event, fields, sink);
}

namespace {
// Both limits hold at once and the oldest lines go first: 600 short lines are cut to 500, while
// long lines are cut sooner, at 262144 bytes.
constexpr std::size_t kRecentLogLines = 500;
constexpr std::size_t kRecentLogBytes = 256 * 1024;

// Works on its own copy, so the panels still get the picture. The image must be an object, which
// the caller checks first, because erasing a key from another JSON type throws.
nlohmann::json withoutPicture(nlohmann::json fields) {
  fields["image"].erase("picture");
  return fields;
}
}  // namespace

void DeviceConsole::writeEvent(const std::string& event, const nlohmann::json& fields,
                               std::optional<int> only) {
  {
    std::shared_ptr<const std::string> jsonLine;  // formatted once for all the panels
    std::lock_guard lock(mutex_);
    const bool toOutput = (!only || *only == kOutput) && (event != "log" || logToOutput_);
    const bool toEverySink = !only || *only == kPanels;
    if (toOutput) {
      // A picture is for a screen that draws it (a panel); on the console it is a long line of
      // base64 that nobody reads.
      std::string line = event == "share" && fields.contains("image") &&
                                 fields["image"].is_object() && fields["image"].contains("picture")
                             ? format(event, withoutPicture(fields), mode_)
                             : format(event, fields, mode_);
      output_->write(std::move(line), event == "log");  // log lines may be dropped, never replies
    }
    if (event == "log" && !only) {
      jsonLine = std::make_shared<const std::string>(format(event, fields, Mode::Json));
      recentLog_.push_back(*jsonLine);
      recentLogBytes_ += jsonLine->size();
      while (recentLog_.size() > kRecentLogLines || recentLogBytes_ > kRecentLogBytes) {
        recentLogBytes_ -= recentLog_.front().size();
        recentLog_.pop_front();
      }
    }
    for (const auto& [id, sink] : sinks_) {
      if (!toEverySink && *only != id) continue;
      if (!jsonLine)
        jsonLine = std::make_shared<const std::string>(format(event, fields, Mode::Json));
      outbox_.queue(sink, jsonLine);
    }
  }
  outbox_.drain();  // the sinks are called here, without the lock
}

int DeviceConsole::addSink(Sink sink, const std::string& hello) {
  MAIN_THREAD_ONLY();
  // Read before the lock is taken, because the application must not be called while mutex_ is
  // held.
  const auto badge = UIApplication::sharedApplication()->applicationIconBadgeNumber();
  int id = 0;
  {
    std::vector<std::pair<std::string, nlohmann::json>> replay;
    std::lock_guard lock(mutex_);
    id = nextSink_++;
    for (auto it = open_.begin(); it != open_.end();) {
      // One answered or dismissed while no presenter listened (at the start) is forgotten here.
      if (!Presenting::isWaiting(it->first)) {
        it = open_.erase(it);
        continue;
      }
      replay.push_back(it->second);
      ++it;
    }
    if (splashShown_) replay.push_back({"splash", {{"shown", true}, {"image", splashImage_}}});
    replay.push_back({"badge", {{"number", badge}}});
    // Queued with the sink taken in, in one hold of the lock: every event after comes after these.
    auto shared = std::make_shared<const Sink>(std::move(sink));
    auto queue = [&](std::string line) {
      outbox_.queue(shared, std::make_shared<const std::string>(std::move(line)));
    };
    queue(hello);
    // A panel opened after the start still shows what led up to it.
    for (const auto& line : recentLog_) queue(line);
    for (auto& [event, fields] : replay) queue(format(event, std::move(fields), Mode::Json));
    sinks_.emplace(id, std::move(shared));
  }
  outbox_.drain();
  return id;
}

void DeviceConsole::removeSink(int id) {
  // Destroying a sink destroys whatever its function captured, which may run foreign code, so the
  // last reference held here outlives the lock.
  std::shared_ptr<const Sink> gone;  // let go after the lock
  {
    std::lock_guard lock(mutex_);
    if (auto it = sinks_.find(id); it != sinks_.end()) gone = std::move(it->second);
    sinks_.erase(id);
  }
  // Replies belong to the main thread and not to mutex_, so this must be called there.
  replies_.erase(id);
}

// The timeout bounds only the wait for the output's writer, not the delivery to the panels before
// it.
bool DeviceConsole::flush(std::chrono::milliseconds timeout) {
  outbox_.drain();
  return output_->flush(timeout);
}

std::string DeviceConsole::format(const std::string& event, nlohmann::json fields,
                                  Mode mode) const {
  // Fields that are no object, such as null or an array, count as none, so the line still carries
  // its event name.
  if (!fields.is_object()) fields = nlohmann::json::object();
  if (mode == Mode::Readable) return readable(event, fields);
  nlohmann::json line = {{"event", event}};
  // A field named "event" is skipped, or it would replace the event's own name.
  for (auto& [key, value] : fields.items())
    if (key != "event") line[key] = std::move(value);
  return ns::displayJSON(line);
}

std::string DeviceConsole::readable(const std::string& event, const nlohmann::json& f) const {
  // A missing or null field reads as empty text, and a string appears without JSON quotes.
  auto str = [&](const char* key) {
    auto it = f.find(key);
    if (it == f.end() || it->is_null()) return std::string();
    return it->is_string() ? it->get<std::string>() : ns::displayJSON(*it);
  };
  std::string id = f.contains("id") ? " #" + str("id") : "";
  if (event == "alert") {
    std::string line = "[alert" + id + "] " + str("title") + " | " + str("message");
    // Buttons are numbered from 0, and that number is the N of the answer: id 3 with OK and Later
    // ends in "[0] OK  [1] Later   (answer: button 3 N)".
    long i = 0;
    for (const auto& b : f.value("buttons", nlohmann::json::array()))
      line += "  [" + std::to_string(i++) + "] " +
              (b.is_string() ? b.get<std::string>() : ns::displayJSON(b));
    return line + "   (answer: button " + str("id") + " N)";
  }
  if (event == "banner")
    return "[banner" + id + "] " + str("alertBody") + "  sound=" + str("soundName") +
           " badge=" + str("badge") + "   (tap: tap-banner " + str("id") + ")";
  if (event == "badge") return "[badge] " + str("number");
  if (event == "sound") return "[sound] " + str("soundId");
  if (event == "openURL") return "[open URL] " + str("url");
  if (event == "composer")
    return "[composer" + id + "] to " + str("recipients") + ": " + str("body") +
           "   (answer: composer " + str("id") + " 0|1|2)";
  if (event == "share") {
    std::string line = "[share" + id + "] " + str("text") + " | image ";
    const auto& image = f.value("image", nlohmann::json());
    line += image.is_object() ? image.value("width", nlohmann::json(0)).dump() + "x" +
                                    image.value("height", nlohmann::json(0)).dump()
                              : "none";
    line += " | targets:";
    for (const auto& t : f.value("targets", nlohmann::json::array()))
      line += " " + (t.is_string() ? t.get<std::string>() : t.dump());
    return line + "   (answer: share " + str("id") + " TARGET, or share-cancel " + str("id") + ")";
  }
  if (event == "splash") return f.value("shown", false) ? "[splash] shown" : "[splash] removed";
  if (event == "appState") return "[app state] " + str("state");
  if (event == "log") return "[log] " + str("text");
  if (event == "error") return "error: " + str("message");
  if (event == "reply") {
    nlohmann::json rest = f;
    rest.erase("cmd");
    rest.erase("ok");
    // A text result is printed bare, so "Home" gives "= Home"; a number or object falls through to
    // the general form below.
    if (rest.contains("result") && rest["result"].is_string())
      return "= " + rest["result"].get<std::string>();
    // The app's own answer to an opened URL, in words: `ok` only says the command ran.
    if ((str("cmd") == "open-url" || str("cmd") == "handle-url") && f.value("ok", false) &&
        rest.contains("answer") && rest["answer"].is_boolean())
      return str("cmd") + ": " +
             (rest["answer"].get<bool>() ? "handled by the app (it answered true)"
                                         : "not handled by the app (it answered false)");
    return std::string(f.value("ok", false) ? "ok " : "failed ") + str("cmd") +
           (rest.empty() ? "" : " " + ns::displayJSON(rest, 2));
  }
  // Events without a form of their own end here; the id is taken out because the prefix already
  // shows it.
  nlohmann::json rest = f;
  rest.erase("id");
  return "[" + event + id + "] " + ns::displayJSON(rest);
}

void DeviceConsole::writeLine(int sink, const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    // Output lines written here are marked as not droppable. A line for a panel that has since
    // been removed finds no sink and is discarded.
    if (sink == kOutput)
      output_->write(line, false);
    else if (auto it = sinks_.find(sink); it != sinks_.end())
      outbox_.queue(it->second, std::make_shared<const std::string>(line));
  }
  outbox_.drain();
}

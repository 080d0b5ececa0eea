#include "host/phone/DeviceConsole.h"

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "host/AnswerWithin.h"
#include "host/AppURLTypes.h"
#include "host/web/EngineWebView.h"
#include "host/web/PageInputRules.h"
#include "host/web/ScreenOrientation.h"
#include "host/web/WebEngine.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/ImageLoader.h"
#include "platform/uikit/UIApplication.h"

using Kind = ConsoleCommand::Kind;

DeviceConsole::DeviceConsole(Mode mode, std::FILE* out)
    : mode_(mode), output_(std::make_unique<OutputWriter>(out, [mode](std::uint64_t count) {
        // The notice takes the form of the output's mode. It holds a copy of that mode, not a
        // pointer to the console, so it does not depend on the console's members.
        const std::string text =
            std::to_string(count) + " log lines dropped: the output was not read";
        return mode == Mode::Json ? ns::displayJSON({{"event", "log"}, {"text", text}})
                                  : "[log] " + text;
      })) {}

DeviceConsole::~DeviceConsole() {
  // The reader comes first: its loop uses this object's pipe, so the thread must have ended before
  // the members go.
  stopReading();
  if (logSink_) ns::removeLogSink(logSink_);
}

void DeviceConsole::setWebView(std::weak_ptr<EngineWebView> webView) {
  std::lock_guard lock(mutex_);
  webView_ = std::move(webView);
}

void DeviceConsole::setEngine(std::weak_ptr<WebEngine> engine) {
  std::lock_guard lock(mutex_);
  engine_ = std::move(engine);
}

void DeviceConsole::forwardLog(bool toOutput) {
  {
    std::lock_guard lock(mutex_);
    logToOutput_ = toOutput;
  }
  // A second call changes only whether log lines go to the output. Another sink would tell each
  // line twice.
  if (logSink_) return;
  // A strong reference here would let the log's list of sinks keep the console alive, and the
  // destructor that removes the sink would not run.
  std::weak_ptr<DeviceConsole> weak = weak_from_this();
  logSink_ = ns::addLogSink([weak](const std::string&, const std::string& text) {
    if (auto console = weak.lock()) console->emit("log", {{"text", text}});
  });
}

bool DeviceConsole::isSplashShown() const {
  std::lock_guard lock(mutex_);
  return splashShown_;
}

// Notes what later commands and the state need to know of a presentation, then tells it as an
// event named after its kind.
void DeviceConsole::present(const Presentation& presentation) {
  // Anything but an object is replaced by an empty one, so that the id can be added by key.
  nlohmann::json fields =
      presentation.fields.is_object() ? presentation.fields : nlohmann::json::object();
  fields["id"] = presentation.id;
  {
    // This lock must be released before emit(), because lines are drained to their sinks with no
    // lock held.
    std::lock_guard lock(mutex_);
    if (presentation.kind == "splash") {
      splashShown_ = fields.value("shown", false);
      const auto& image = fields.value("image", nlohmann::json());
      // When the splash goes, its image is left as it was. A splash that is shown without an image
      // clears the previous one.
      if (splashShown_) splashImage_ = image.is_string() ? image.get<std::string>() : std::string();
    } else if (presentation.kind == "alert" || presentation.kind == "composer" ||
               presentation.kind == "share") {
      // Stays until a dismiss names it; the same id presented again replaces the entry.
      open_[presentation.id] = {presentation.kind, fields};
    } else if (presentation.kind == "dismiss") {
      // A dismiss has an id of its own. The presentation that goes is named in this member, and an
      // unknown one erases nothing.
      const auto& gone = fields.value("presentation", nlohmann::json());
      if (gone.is_number_unsigned()) open_.erase(gone.get<std::uint64_t>());
    } else if (presentation.kind == "banner") {
      banners_.shown(presentation.id, fields);
    }
  }
  emit(presentation.kind, std::move(fields));
}

void DeviceConsole::answered(std::uint64_t id) {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(mutex_);
    open_.erase(id);
  }
  // The panel that answered has taken it away already; the others, and those that answered
  // nothing (an answer from the console, a flow or the desktop), would go on drawing it.
  writeEvent("answered", {{"presentation", id}}, kPanels);
}

// An empty function takes the field away again. The function is run for each state command,
// without the console's lock.
void DeviceConsole::setStateField(const std::string& name, std::function<nlohmann::json()> field) {
  std::lock_guard lock(mutex_);
  if (field)
    stateFields_[name] = std::move(field);
  else
    stateFields_.erase(name);
}

std::string DeviceConsole::replyLine(const ConsoleCommand& command, bool ok,
                                     nlohmann::json fields) const {
  fields["cmd"] = ConsoleCommand::name(command.kind);
  fields["ok"] = ok;
  // The form follows the current sink, so that must name the asker while this runs; replyLater()
  // switches it for this reason.
  return format("reply", std::move(fields), modeOf(currentSink_));
}

// Even a reply that is ready goes through the queue, or it would overtake that of an earlier
// command still waiting.
void DeviceConsole::reply(const ConsoleCommand& command, bool ok, nlohmann::json fields) {
  queueReply(readyReply(replyLine(command, ok, std::move(fields))));
}

std::shared_ptr<DeviceConsole::Reply> DeviceConsole::readyReply(std::string line,
                                                                std::function<void()> then) {
  auto ready = std::make_shared<Reply>();
  ready->ready = true;
  ready->line = std::move(line);
  ready->then = std::move(then);
  return ready;
}

// Takes the command's place in the queue now and returns the function that fills it. Until that is
// called, later replies to the same sink wait: a tap sent after a slow eval is answered after it.
// Call it on the main thread, as it touches the queues without a lock.
DeviceConsole::LaterReply DeviceConsole::replyLater(const ConsoleCommand& command) {
  auto later = std::make_shared<Reply>();
  queueReply(later);
  std::weak_ptr<DeviceConsole> weak = weak_from_this();
  return [weak, later, command](bool ok, nlohmann::json fields) {
    auto console = weak.lock();
    // An answer after the first is ignored, as is one that comes when the console has gone.
    if (!console || later->ready) return;
    // Another command, from another sink, may be running when the answer comes, so the asker's
    // sink is put in place just for the formatting.
    const int was = std::exchange(console->currentSink_, later->sink);
    later->line = console->replyLine(command, ok, std::move(fields));
    console->currentSink_ = was;
    // Must come before the flush, which stops at a reply that is not ready.
    later->ready = true;
    console->flushReplies(later->sink);
  };
}

void DeviceConsole::queueReply(std::shared_ptr<Reply> reply) {
  // Kept in the reply because the current sink will usually be a different one by the time a late
  // answer arrives.
  reply->sink = currentSink_;
  {
    std::lock_guard lock(mutex_);
    // A panel that has gone gets nothing more.
    if (currentSink_ != kOutput && !sinks_.count(currentSink_)) return;
  }
  replies_[currentSink_].push_back(std::move(reply));
  flushReplies(currentSink_);
}

// Writes replies from the front until it meets one that still waits for its answer.
void DeviceConsole::flushReplies(int sink) {
  while (true) {
    // Looked up afresh on each turn, so the loop relies on no iterator from before writeLine() or
    // the follow-up, whatever those do to the queues.
    auto queue = replies_.find(sink);
    if (queue == replies_.end() || queue->second.empty() || !queue->second.front()->ready) return;
    auto next = std::move(queue->second.front());
    // Taken off before it is written, so a flush started from within cannot write it a second
    // time.
    queue->second.pop_front();
    writeLine(sink, next->line);
    if (next->then) next->then();
  }
}

void DeviceConsole::execute(const std::string& line, int sink) {
  MAIN_THREAD_ONLY();
  // Puts the former sink back on every way out, exceptions included, so a nested call leaves the
  // outer command's sink as it was.
  struct Restore {
    int& current;
    int was;
    ~Restore() { current = was; }
  } restore{currentSink_, std::exchange(currentSink_, sink)};
  auto parsed = ConsoleCommand::parse(line);
  if (!parsed.command) {
    // There is no command to name in a reply, so the reason goes to the asking sink as an error
    // event.
    emitTo(sink, "error", {{"message", parsed.error}});
    return;
  }
  try {
    // Runs before the command takes effect, and inside the try: an exception from the observer
    // also becomes a failed reply, and the command is then not run.
    if (commandObserver_) commandObserver_(*parsed.command);
    run(*parsed.command);
  } catch (const std::exception& e) {
    // A command that fails on the way must not take the console (or the host) with it.
    NSLog("console command %@ failed: %@", ConsoleCommand::name(parsed.command->kind), e.what());
    reply(*parsed.command, false, {{"message", e.what()}});
  }
}

void DeviceConsole::run(const ConsoleCommand& c) {
  auto app = UIApplication::sharedApplication();
  std::shared_ptr<EngineWebView> webView;
  std::shared_ptr<WebEngine> engine;
  {
    std::lock_guard lock(mutex_);
    webView = webView_.lock();
    // The page's engine, while there is a page.
    if (webView) engine = engine_.lock();
  }
  switch (c.kind) {
    case Kind::Home:
      app->deviceHome();
      return reply(c, true, {{"state", app->deviceState().value("state", "")}});
    case Kind::Reopen:
      app->deviceReopen();
      return reply(c, true, {{"state", app->deviceState().value("state", "")}});
    case Kind::MemoryWarning:
      app->deviceMemoryWarning();
      return reply(c, true);
    case Kind::OpenURL:
    case Kind::HandleURL: {
      auto url = NSURL::URLWithString(c.text);
      if (!url) return reply(c, false, {{"error", "not a URL"}});
      bool answer = false;
      if (c.kind == Kind::OpenURL) {
        answer = app->deviceOpenURL(url, c.source);
      } else if (auto d = app->delegate()) {
        answer = d->applicationhandleOpenURL(*app, url);
      }
      return reply(c, true, {{"answer", answer}});
    }
    case Kind::PushToken:
    case Kind::PushFail: {
      auto d = app->delegate();
      if (!d) return reply(c, false, {{"error", "not launched"}});
      settingSources_.setByConsole("pushFailure");
      if (c.kind == Kind::PushToken) {
        app->deviceSetPushFailure(std::nullopt);
        d->applicationdidRegisterForRemoteNotificationsWithDeviceToken(*app, app->pushToken());
      } else {
        app->deviceSetPushFailure(c.text);
        d->applicationdidFailToRegisterForRemoteNotificationsWithError(
            *app, NSError::errorWithDomain("NSCocoaErrorDomain", 3010, c.text));
      }
      return reply(c, true);
    }
    case Kind::TapBanner: {
      std::unique_lock lock(mutex_);
      const std::string delivery = banners_.deliveryId(c.text);
      lock.unlock();
      bool ok = app->deviceTapBanner(delivery);
      return ok ? reply(c, true) : reply(c, false, {{"error", "no delivered banner " + c.text}});
    }
    case Kind::Button:
    case Kind::Composer: {
      const char* key = c.kind == Kind::Button ? "button" : "result";
      nlohmann::json answer = {{key, c.index}};
      if (c.hasText) answer["text"] = c.text;
      bool ok = Presenting::answer(c.id, answer);
      return ok ? reply(c, true) : reply(c, false, {{"error", "nothing waits under that id"}});
    }
    case Kind::CanSendText: {
      // The phone's setting would be kept, but not used: the machine's answer stands.
      if (auto machine = settingSources_.machineSource("canSendText"))
        return reply(c, false,
                     {{"error",
                       "this run's machine decides whether text messages can "
                       "be sent (" +
                           *machine + ")"}});
      auto settings = app->deviceSettings();
      settings.canSendText = c.on;
      settingSources_.setByConsole("canSendText");
      app->setDeviceSettings(settings);
      return reply(c, true, {{"canSendText", c.on}});
    }
    case Kind::Share:
    case Kind::ShareCancel: {
      nlohmann::json answer = c.kind == Kind::Share ? nlohmann::json{{"target", c.text}}
                                                    : nlohmann::json{{"cancel", true}};
      bool ok = Presenting::answer(c.id, answer);
      return ok ? reply(c, true) : reply(c, false, {{"error", "nothing waits under that id"}});
    }
    case Kind::State: {
      auto bundle = NSBundle::mainBundle();
      nlohmann::json page = webView ? webView->pageState() : nlohmann::json::object();
      nlohmann::json fields = {
          {"state", app->deviceState()},
          {"page", page},
          {"splash", isSplashShown()},
          {"orientation", ScreenOrientation::name(app->statusBarOrientation())},
          {"settingSources", settingSources_.describe()},
          {"urlTypes", AppURLTypes::fromInfo(bundle ? bundle->infoDictionary() : nullptr)}};
      std::map<std::string, std::function<nlohmann::json()>> extra;
      {
        std::lock_guard lock(mutex_);
        extra = stateFields_;
      }
      for (const auto& [name, field] : extra) fields[name] = field();
      return reply(c, true, std::move(fields));
    }
    case Kind::Eval: {
      if (!webView) return reply(c, false, {{"error", "no page yet"}});
      webView->evaluateScript(c.text, [later = replyLater(c)](EngineWebView::ScriptOutcome r) {
        if (r.ok)
          later(true, {{"result", std::move(r.value)}});
        else
          later(false, {{"error", std::move(r.error)}});
      });
      return;
    }
    case Kind::Screenshot:
      return screenshot(c, webView);
    case Kind::ClearCaches: {
      // Every copy that could answer an image again goes: the loader's, the URL cache's (which
      // has the browser drop its own), and the browser's once more, answered before the reply,
      // so that whatever the page loads next comes from the network.
      if (auto loader = ImageLoader::sharedLoader()) {
        loader->imageCache()->clearMemory();
        loader->imageCache()->clearDisk();
      }
      if (auto cache = NSURLCache::sharedURLCache()) cache->removeAllCachedResponses();
      if (!engine || !engine->isRunning()) return reply(c, true, {{"browser", false}});
      engine->clearCache([later = replyLater(c)](std::optional<std::string> error) {
        RunLoop::main().post([later, error = std::move(error)] {
          later(!error, !error ? nlohmann::json{{"browser", true}}
                               : nlohmann::json{{"browser", false}, {"error", *error}});
        });
      });
      return;
    }
    case Kind::Tap:
    case Kind::Drag:
    case Kind::Scroll:
    case Kind::Type:
    case Kind::Key:
      return runInput(c, engine);
    case Kind::Rotate:
      return rotate(c, engine);
    case Kind::Clock:
      return advanceClock(c);
    case Kind::Quit: {
      // Every command taken before is answered first; the app ends after this reply.
      return queueReply(
          readyReply(replyLine(c, true, nlohmann::json::object()), [app] { app->terminate(); }));
    }
    case Kind::Help:
      if (modeOf(currentSink_) == Mode::Readable) {
        // In its place among the replies, as the JSON form's reply would be.
        return queueReply(readyReply(
            "commands:\n" + ConsoleCommand::help() +
            "or one JSON object a line, e.g. {\"cmd\":\"button\",\"id\":3,\"index\":1}"));
      }
      return reply(c, true, {{"usage", ConsoleCommand::help()}});
  }
}

void DeviceConsole::runInput(const ConsoleCommand& c, const std::shared_ptr<WebEngine>& engine) {
  if (auto why = PageInputRules::refusal(engine.get())) return reply(c, false, {{"error", *why}});
  const auto screen = engine->screen();
  auto [cx, cy] = PageInputRules::centre(screen);
  const double x = c.kind == Kind::Scroll && !c.hasPoint ? cx : c.x;
  const double y = c.kind == Kind::Scroll && !c.hasPoint ? cy : c.y;
  if (c.kind == Kind::Tap || c.kind == Kind::Drag || c.kind == Kind::Scroll) {
    auto why = PageInputRules::outside(screen, x, y);
    if (!why && c.kind == Kind::Drag) why = PageInputRules::outside(screen, c.x2, c.y2);
    if (why) return reply(c, false, {{"error", *why}});
  }
  auto done = [later = replyLater(c)](std::optional<std::string> error) {
    if (error)
      later(false, {{"error", *error}});
    else
      later(true, nlohmann::json::object());
  };
  switch (c.kind) {
    case Kind::Tap:
      return engine->tap(x, y, done);
    case Kind::Drag:
      return engine->drag(x, y, c.x2, c.y2, std::chrono::milliseconds(c.ms), done);
    case Kind::Scroll:
      return engine->scroll(c.dx, c.dy, x, y, done);
    case Kind::Type:
      return engine->type(c.text, done);
    default:
      return engine->key(c.text, done);
  }
}

void DeviceConsole::startReading(int fd) {
  // The thread stays joinable after its input has ended, so reading again needs stopReading()
  // first.
  if (reader_.joinable()) return;
  // The pipe must exist before the thread starts, as the loop polls it from its first turn.
  if (::pipe(stopPipe_) != 0) return;
  reader_ = std::thread([this, fd] { readLoop(fd); });
}

// Does nothing when no reader was started. It must not be called on the reader thread, which would
// then wait for itself.
void DeviceConsole::stopReading() {
  if (!reader_.joinable()) return;
  char byte = 0;
  // The byte's value does not matter: it wakes the poll, which otherwise waits without a time
  // limit.
  [[maybe_unused]] auto n = ::write(stopPipe_[1], &byte, 1);
  // Joined before the pipe is closed, so the loop cannot poll descriptors that are closed or
  // reused.
  reader_.join();
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  stopPipe_[0] = stopPipe_[1] = -1;
}

void DeviceConsole::readLoop(int fd) {
  // A line longer than this is refused whole: its start is dropped at once and the rest skipped
  // up to its newline, so that a stream without newlines cannot grow the buffer without end.
  constexpr std::size_t kMaxLine = 1u << 20;
  // Tasks still waiting in the run loop when the console goes find it gone and do nothing.
  std::weak_ptr<DeviceConsole> weak = weak_from_this();
  std::string buffer;
  bool skipping = false;
  char chunk[4096];
  auto post = [&weak](std::function<void(DeviceConsole&)> task) {
    RunLoop::main().post([weak, task = std::move(task)] {
      if (auto console = weak.lock()) task(*console);
    });
  };
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the input, so a stop wins even when more lines are ready to be read.
    if (fds[1].revents) return;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of input or an error ends the thread. A last line without its newline stays in the
    // buffer and is not run.
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t newline;
    // One read may bring several lines or a piece of one. Whole lines are taken off here, and the
    // unfinished rest waits for the next read.
    while ((newline = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      // This newline ends the oversized line whose start was dropped. The tail before it is
      // discarded, and the next line counts again.
      if (skipping) {
        skipping = false;
        continue;
      }
      // Reached when the read that takes the line past the limit also brings its newline;
      // otherwise the check after this loop has dropped it already.
      if (line.size() > kMaxLine) {
        post([](DeviceConsole& c) {
          c.emitTo(kOutput, "error", {{"message", "line longer than 1 MiB"}});
        });
        continue;
      }
      // Blank lines are passed over silently here, whereas the parser would refuse them with an
      // error.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      post([line = std::move(line)](DeviceConsole& c) { c.execute(line); });
    }
    if (buffer.size() > kMaxLine) {
      buffer.clear();
      // A line of 5 MiB fills the buffer several times over, but only the first time is reported.
      if (!skipping)
        post([](DeviceConsole& c) {
          c.emitTo(kOutput, "error", {{"message", "line longer than 1 MiB"}});
        });
      skipping = true;
    }
  }
}

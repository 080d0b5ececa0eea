#include "host/chromium/DevToolsPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include "host/chromium/DevToolsFrameReader.h"
#include "platform/foundation/BoundedJSON.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/NSLog.h"

namespace {
// CORVEL_DEVTOOLS_TRACE=1 copies every message to standard error, cut to a readable length.
bool tracing() {
  static const bool on = [] {
    const char* v = std::getenv("CORVEL_DEVTOOLS_TRACE");
    return v && *v && *v != '0';
  }();
  return on;
}
void trace(const char* direction, const std::string& text) {
  if (tracing()) std::fprintf(stderr, "%s %.*s\n", direction, 400, text.c_str());
}
// The member moved out of the message, or the fallback when it is missing.
nlohmann::json takeMember(nlohmann::json& object, const char* key, nlohmann::json fallback) {
  auto it = object.find(key);
  return it == object.end() ? std::move(fallback) : std::move(*it);
}
// The id that a reply's text starts with ({"id":12,...}, as the browser writes its replies).
std::optional<std::uint64_t> leadingId(const std::string& head) {
  static const std::string prefix = R"({"id":)";
  if (head.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::uint64_t id = 0;
  std::size_t i = prefix.size();
  for (; i < head.size() && i < prefix.size() + 19 && head[i] >= '0' && head[i] <= '9'; ++i)
    id = id * 10 + static_cast<std::uint64_t>(head[i] - '0');
  if (i == prefix.size() || i == head.size() || (head[i] != ',' && head[i] != '}'))
    return std::nullopt;
  return id;
}
}  // namespace

DevToolsPipe::DevToolsPipe(int commandFd, int replyFd, Limits limits)
    : commandFd_(commandFd), replyFd_(replyFd), limits_(limits) {
  // The writer waits for room with poll, never inside write().
  if (commandFd_ >= 0) ::fcntl(commandFd_, F_SETFL, ::fcntl(commandFd_, F_GETFL) | O_NONBLOCK);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  writer_ = std::thread([this] { writeLoop(); });
}

DevToolsPipe::~DevToolsPipe() {
  closeCommands();
  joinWriter();
  // The reader ends when the browser closes its side, or at its next poll once we are closed.
  if (reader_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      open_ = false;
    }
    reader_.join();
  }
  if (replyFd_ >= 0) ::close(replyFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void DevToolsPipe::start(EventHandler onEvent, ClosedHandler onClosed) {
  onEvent_ = std::move(onEvent);
  onClosed_ = std::move(onClosed);
  reader_ = std::thread([this] {
    readerId_ = std::this_thread::get_id();
    readLoop();
  });
}

void DevToolsPipe::shutdown() {
  closeCommands();
  {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // The reader sees that at its next poll, if the browser has not closed its side already.
  if (reader_.joinable() && !isOnReaderThread()) reader_.join();
}

bool DevToolsPipe::isOnReaderThread() const {
  return std::this_thread::get_id() == readerId_.load();
}

bool DevToolsPipe::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_ && !commandsClosed_;
}

void DevToolsPipe::closeCommands() {
  std::deque<Outgoing> unsent;
  {
    std::lock_guard lock(mutex_);
    if (!commandsClosed_) {
      commandsClosed_ = true;
      unsent.swap(outbox_);
      outboxBytes_ = 0;
    }
  }
  queued_.notify_all();
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  }
  // Once the writer has gone, the command pipe is closed (it closes it on its way out).
  joinWriter();
  failCommands(unsent, DevToolsError::Closed);
}

void DevToolsPipe::joinWriter() {
  std::lock_guard lock(joinMutex_);
  if (writer_.joinable() && std::this_thread::get_id() != writer_.get_id()) writer_.join();
}

std::uint64_t DevToolsPipe::send(const std::string& method, nlohmann::json params,
                                 const std::string& sessionId, ReplyHandler onReply) {
  return sendText(method, params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  sessionId, std::move(onReply));
}

std::uint64_t DevToolsPipe::sendText(const std::string& method, std::string params,
                                     const std::string& sessionId, ReplyHandler onReply) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
  }
  // The envelope is written around the params as they are: a large body is copied once, here.
  Outgoing out{id, {}};
  out.bytes.reserve(params.size() + method.size() + sessionId.size() + 64);
  out.bytes += R"({"id":)";
  out.bytes += std::to_string(id);
  out.bytes += R"(,"method":)";
  ns::appendJSONString(out.bytes, method);
  if (!sessionId.empty()) {
    out.bytes += R"(,"sessionId":)";
    ns::appendJSONString(out.bytes, sessionId);
  }
  out.bytes += R"(,"params":)";
  out.bytes += params;
  out.bytes += '}';
  std::string().swap(params);
  trace("->", out.bytes);
  DevToolsError refused = DevToolsError::None;
  if (out.bytes.size() >= kMaxMessageBytes) {
    refused = DevToolsError::TooLarge;
  } else {
    out.bytes.push_back('\0');
    std::lock_guard lock(mutex_);
    if (!open_ || commandsClosed_) {
      refused = DevToolsError::Closed;
    } else if (outboxBytes_ + out.bytes.size() > limits_.maxQueuedBytes) {
      refused = DevToolsError::Stalled;
    } else {
      if (onReply) pending_.emplace(id, std::move(onReply));
      outboxBytes_ += out.bytes.size();
      outbox_.push_back(std::move(out));
    }
  }
  if (refused == DevToolsError::None) {
    queued_.notify_one();
  } else if (onReply) {
    // Answered outside the lock: the handler may send again.
    onReply(Result::failure(refused));
  }
  return id;
}

DevToolsPipe::Result DevToolsPipe::call(const std::string& method, nlohmann::json params,
                                        const std::string& sessionId,
                                        std::chrono::milliseconds timeout) {
  if (isOnReaderThread()) return Result::failure(DevToolsError::ReaderThread);
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  std::uint64_t id = send(method, std::move(params), sessionId,
                          [promise](Result r) { promise->set_value(std::move(r)); });
  if (future.wait_for(timeout) == std::future_status::ready) return future.get();
  // Forget the reply: it may still come, and must not reach a promise nobody reads.
  takeHandler(id);
  return Result::failure(DevToolsError::Timeout);
}

void DevToolsPipe::writeLoop() {
  while (true) {
    Outgoing next;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return commandsClosed_ || !outbox_.empty(); });
      if (commandsClosed_) break;
      next = std::move(outbox_.front());
      outbox_.pop_front();
      outboxBytes_ -= next.bytes.size();
    }
    const WriteOutcome outcome = writeAll(next.bytes);
    if (outcome == WriteOutcome::Written) continue;
    std::deque<Outgoing> lost;
    {
      std::lock_guard lock(mutex_);
      commandsClosed_ = true;
      lost.swap(outbox_);
      outboxBytes_ = 0;
    }
    lost.push_front(std::move(next));
    if (outcome == WriteOutcome::Stalled)
      NSLog("devtools: the browser has stopped reading commands; closing the connection");
    failCommands(lost, DevToolsError::Closed);
    // A browser that takes no command will answer none: what waits for it is failed now.
    if (outcome == WriteOutcome::Stalled) failAll();
    break;
  }
  if (commandFd_ >= 0) ::close(commandFd_);
  commandFd_ = -1;
}

DevToolsPipe::WriteOutcome DevToolsPipe::writeAll(const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  auto lastProgress = std::chrono::steady_clock::now();
  while (left > 0) {
    ssize_t n = ::write(commandFd_, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      lastProgress = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) return WriteOutcome::Broken;
    auto waited = std::chrono::steady_clock::now() - lastProgress;
    if (waited >= limits_.writeStall) return WriteOutcome::Stalled;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.writeStall - waited);
    pollfd fds[2] = {{commandFd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(wait.count()) + 1) < 0 && errno != EINTR)
      return WriteOutcome::Broken;
    std::lock_guard lock(mutex_);
    if (commandsClosed_) return WriteOutcome::Closing;
  }
  return WriteOutcome::Written;
}

void DevToolsPipe::readLoop() {
  DevToolsFrameReader frames(
      kMaxMessageBytes,
      [this](std::string&& frame) {
        // The reader is a failure boundary: a message its handlers cannot take is dropped alone.
        try {
          dispatch(std::move(frame));
        } catch (const std::exception& e) {
          NSLog("devtools: a message could not be handled: %@", std::string(e.what()));
        }
      },
      [this](const std::string& head) { dropped(head); });
  char chunk[1 << 16];
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (!open_) break;
    }
    pollfd p{replyFd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    ssize_t n = ::read(replyFd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    frames.feed(chunk, static_cast<std::size_t>(n));
  }
  failAll();
  if (onClosed_) onClosed_();
}

void DevToolsPipe::dropped(const std::string& head) {
  NSLog("devtools: a message over %@ bytes was dropped", kMaxMessageBytes);
  // A reply among them fails its command at once rather than at the caller's bound.
  if (auto id = leadingId(head))
    if (auto handler = takeHandler(*id)) handler(Result::failure(DevToolsError::TooLarge));
}

void DevToolsPipe::dispatch(std::string&& text) {
  trace("<-", text);
  nlohmann::json message = ns::parseJSON(text);
  std::string().swap(text);  // the parsed form is all that is kept
  if (!message.is_object()) {
    NSLog("devtools: unreadable message");
    return;
  }
  if (auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
    ReplyHandler handler = takeHandler(id->get<std::uint64_t>());
    if (!handler) return;
    Result r;
    if (auto err = message.find("error"); err != message.end()) {
      auto said = err->is_object() ? err->find("message") : err->end();
      r = Result::failure(DevToolsError::Protocol,
                          said != err->end() && said->is_string() ? said->get<std::string>() : "");
    } else {
      r.ok = true;
      r.result = takeMember(message, "result", nlohmann::json::object());
    }
    handler(std::move(r));
    return;
  }
  if (!onEvent_) return;
  auto method = takeMember(message, "method", std::string());
  auto session = takeMember(message, "sessionId", std::string());
  auto params = takeMember(message, "params", nlohmann::json::object());
  if (!method.is_string() || !session.is_string() || !params.is_object()) {
    NSLog("devtools: malformed event");
    return;
  }
  onEvent_(method.get<std::string>(), params, session.get<std::string>());
}

DevToolsPipe::ReplyHandler DevToolsPipe::takeHandler(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return {};
  ReplyHandler handler = std::move(it->second);
  pending_.erase(it);
  return handler;
}

void DevToolsPipe::failCommands(const std::deque<Outgoing>& commands, DevToolsError error) {
  for (const auto& command : commands)
    if (auto handler = takeHandler(command.id)) handler(Result::failure(error));
}

void DevToolsPipe::failAll() {
  std::map<std::uint64_t, ReplyHandler> pending;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    pending.swap(pending_);
  }
  for (auto& [id, handler] : pending) handler(Result::failure(DevToolsError::Closed));
}

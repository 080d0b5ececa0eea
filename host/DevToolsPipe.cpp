/*
 * Matches commands written to one pipe with replies read from the other by giving each command an
 * id and keeping its handler in a map until the reply arrives. Senders write on their own thread,
 * while one reader thread splits the incoming bytes into messages and runs the reply and event
 * handlers. A handler runs at most once, because whoever takes it out of the map, under the lock,
 * is the one that calls it. When reading ends, the handlers still waiting get a Closed failure and
 * then the closed handler runs.
 */
#include "host/DevToolsPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/foundation/NSLog.h"

namespace {
// CORVEL_DEVTOOLS_TRACE=1 copies every message to standard error, cut to a readable length.
bool tracing() {
  // Read once, at the first message; changing the variable later has no effect. Unset, empty or
  // starting with 0 means off.
  static const bool on = [] {
    const char* v = std::getenv("CORVEL_DEVTOOLS_TRACE");
    return v && *v && *v != '0';
  }();
  return on;
}
void trace(const char* direction, const std::string& text) {
  if (tracing()) std::fprintf(stderr, "%s %.*s\n", direction, 400, text.c_str());
}
// The member, or the fallback when it is missing; of whatever type it has.
nlohmann::json memberOr(const nlohmann::json& object, const char* key, nlohmann::json fallback) {
  auto it = object.find(key);
  return it == object.end() ? fallback : *it;
}
}  // namespace

DevToolsPipe::DevToolsPipe(int commandFd, int replyFd) : commandFd_(commandFd), replyFd_(replyFd) {}

DevToolsPipe::~DevToolsPipe() {
  // Commands close first, then the reader is joined, and only then is the reply descriptor closed,
  // since the reader polls it until it ends.
  closeCommands();
  // The reader ends when the browser closes its side, or at its next poll once we are closed.
  if (reader_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      open_ = false;
    }
    reader_.join();
  }
  if (replyFd_ >= 0) ::close(replyFd_);
}

void DevToolsPipe::start(EventHandler onEvent, ClosedHandler onClosed) {
  // Both handlers are stored before the thread exists, so the reader can use them without a lock.
  onEvent_ = std::move(onEvent);
  onClosed_ = std::move(onClosed);
  reader_ = std::thread([this] { readLoop(); });
}

bool DevToolsPipe::isOnReaderThread() const {
  // Before start() the reader has the id of no thread, so this is false for every caller.
  return std::this_thread::get_id() == reader_.get_id();
}

bool DevToolsPipe::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void DevToolsPipe::closeCommands() {
  std::lock_guard lock(writeMutex_);
  if (commandFd_ >= 0) {
    ::close(commandFd_);
    commandFd_ = -1;
  }
}

std::uint64_t DevToolsPipe::send(const std::string& method, nlohmann::json params,
                                 const std::string& sessionId, ReplyHandler onReply) {
  nlohmann::json message = {{"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  std::uint64_t id;
  bool open;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    open = open_;
    // Registered before the write, because the reply can arrive on the reader thread before write
    // returns. Checking open_ under the same lock keeps a handler from being added after failAll
    // has emptied the map.
    if (open && onReply) pending_.emplace(id, std::move(onReply));
  }
  if (!open) {
    // Answered outside the lock: the handler may send again.
    if (onReply) onReply(Result::failure(DevToolsError::Closed));
    return id;
  }
  message["id"] = id;
  // Invalid UTF-8 is replaced; the default would throw, with the handler already registered.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  trace("->", text);
  bool written = text.size() < kMaxMessageBytes;
  if (written) {
    text.push_back('\0');
    // Held for the whole message, so two senders cannot interleave and the descriptor cannot be
    // closed midway. It is not mutex_, so a write blocked on a full pipe does not stop the reader
    // from delivering replies.
    std::lock_guard lock(writeMutex_);
    const char* p = text.data();
    std::size_t left = text.size();
    // A pipe may take only part of the text, so the loop goes on from where the last write
    // stopped.
    while (left > 0 && commandFd_ >= 0) {
      ssize_t n = ::write(commandFd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    written = left == 0;
  }
  if (!written) {
    ReplyHandler handler;
    {
      std::lock_guard lock(mutex_);
      // If failAll took the handler first, nothing is found here and it is not called twice.
      if (auto it = pending_.find(id); it != pending_.end()) {
        handler = std::move(it->second);
        pending_.erase(it);
      }
    }
    if (handler)
      handler(Result::failure(text.size() >= kMaxMessageBytes ? DevToolsError::TooLarge
                                                              : DevToolsError::Closed));
  }
  return id;
}

DevToolsPipe::Result DevToolsPipe::call(const std::string& method, nlohmann::json params,
                                        const std::string& sessionId,
                                        std::chrono::milliseconds timeout) {
  // The reader would be waiting for a reply that only it can deliver.
  if (isOnReaderThread()) return Result::failure(DevToolsError::ReaderThread);
  // Shared with the handler, which may still be running when the wait has timed out and this call
  // has returned.
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  std::uint64_t id = send(method, std::move(params), sessionId,
                          [promise](const Result& r) { promise->set_value(r); });
  if (future.wait_for(timeout) == std::future_status::ready) return future.get();
  {
    // Forget the reply: it may still come, and must not reach a promise nobody reads.
    std::lock_guard lock(mutex_);
    pending_.erase(id);
  }
  return Result::failure(DevToolsError::Timeout);
}

void DevToolsPipe::readLoop() {
  std::string buffer;
  char chunk[1 << 16];
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (!open_) break;
    }
    pollfd p{replyFd_, POLLIN, 0};
    // The 200 ms limit is how soon an idle reader notices that open_ was cleared.
    int ready = ::poll(&p, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    ssize_t n = ::read(replyFd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (true) {
      // With "{A}\0{B}\0{C" in the buffer, {A} and {B} are dispatched, start ends at 8, and "{C"
      // stays for the next read to complete.
      std::size_t end = buffer.find('\0', start);
      if (end == std::string::npos) break;
      // The reader is a failure boundary: a message its handlers cannot take is dropped alone.
      try {
        dispatch(buffer.substr(start, end - start));
      } catch (const std::exception& e) {
        NSLog("devtools: a message could not be handled: %@", std::string(e.what()));
      }
      start = end + 1;
    }
    buffer.erase(0, start);
    // Complete messages are already gone, so only an unfinished one counts towards the limit.
    if (buffer.size() > kMaxMessageBytes) {
      NSLog("devtools: a message exceeds the limit; closing");
      break;
    }
  }
  failAll();
  if (onClosed_) onClosed_();
}

void DevToolsPipe::dispatch(const std::string& text) {
  trace("<-", text);
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) {
    NSLog("devtools: unreadable message");
    return;
  }
  if (auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
    ReplyHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id->get<std::uint64_t>());
      // Nobody waits for this id: the command had no handler, or its call timed out.
      if (it == pending_.end()) return;
      handler = std::move(it->second);
      pending_.erase(it);
    }
    Result r;
    if (auto err = message.find("error"); err != message.end()) {
      // An error that is no object, or has no string message, still fails the command, with empty
      // text.
      auto said = err->is_object() ? err->find("message") : err->end();
      r = Result::failure(DevToolsError::Protocol,
                          said != err->end() && said->is_string() ? said->get<std::string>() : "");
    } else {
      r.ok = true;
      r.result = memberOr(message, "result", nlohmann::json::object());
    }
    // Called with mutex_ released, so the handler may send again.
    handler(r);
    return;
  }
  if (!onEvent_) return;
  auto method = memberOr(message, "method", std::string());
  auto session = memberOr(message, "sessionId", std::string());
  auto params = memberOr(message, "params", nlohmann::json::object());
  if (!method.is_string() || !session.is_string() || !params.is_object()) {
    NSLog("devtools: malformed event");
    return;
  }
  onEvent_(method.get<std::string>(), params, session.get<std::string>());
}

void DevToolsPipe::failAll() {
  std::map<std::uint64_t, ReplyHandler> pending;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    // Swapped out so the handlers run without the lock; one that sends again is answered Closed at
    // once. They run in ascending id order.
    pending.swap(pending_);
  }
  for (auto& [id, handler] : pending) handler(Result::failure(DevToolsError::Closed));
}

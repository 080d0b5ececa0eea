#pragma once
// The scripts the app sends the page without waiting for an answer (callbacks, document events),
// gathered for one turn of the main run loop and sent as one evaluation. A page that floods the
// bridge makes the app answer as fast; the browser reads its commands in order, one message at a
// time, so without this a close, a console command or a waited evaluation would queue in the
// browser behind every script the app had sent (a hundred thousand, in seconds). Gathered, a
// slice of the page's calls costs the browser one message.
//
// A script sent alone is sent as it is. Gathered ones run in their order, each in a block of its
// own that catches what it throws, so that one script's exception leaves the next ones to run as
// it did when each was its own evaluation (whose exception reached nobody either). Scripts for
// another document than the gathered ones end the gathering: each evaluation belongs to one
// document. A batch is bounded in bytes; a script past the bound starts the next one.
//
// Thread-safe; `send` is called on the main thread (or the thread of flush()), never under the
// batch's lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PageScriptBatch : public std::enable_shared_from_this<PageScriptBatch> {
 public:
  using Send = std::function<void(const std::string& expression, std::uint64_t document)>;
  static constexpr std::size_t kMaxBatchBytes = 4u << 20;

  static std::shared_ptr<PageScriptBatch> make(Send send, std::size_t maxBatchBytes);

  // Gathers the script; the gathered ones go at the main loop's next turn.
  void add(std::string script, std::uint64_t document);
  // Sends what is gathered now (before an evaluation that must see what they did).
  void flush();
  // One evaluation of these scripts, as flush() sends them.
  static std::string joined(const std::vector<std::string>& scripts);

  PageScriptBatch(Send send, std::size_t maxBatchBytes);

 private:
  struct Batch {
    std::vector<std::string> scripts;
    std::size_t bytes = 0;
    std::uint64_t document = 0;
  };
  void sendAll(std::vector<Batch> batches);

  const Send send_;
  const std::size_t maxBatchBytes_;
  std::mutex mutex_;            // guards what follows
  std::vector<Batch> batches_;  // full ones first, the one that gathers last
  bool posted_ = false;         // a turn of the loop will send them
};

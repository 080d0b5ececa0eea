#include "host/web/BridgeInbox.h"

#include <exception>
#include <utility>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"

std::shared_ptr<BridgeInbox> BridgeInbox::make(Handler handler, Limits limits) {
  return std::make_shared<BridgeInbox>(std::move(handler), limits);
}

BridgeInbox::BridgeInbox(Handler handler, Limits limits)
    : handler_(std::move(handler)), limits_(limits) {}

void BridgeInbox::push(std::string payload, std::uint64_t document) {
  const std::size_t size = payload.size() + kCallOverhead;
  bool postSlice = false, firstDrop = false;
  {
    std::lock_guard lock(mutex_);
    if (bytes_ + size > limits_.maxWaitingBytes) {
      firstDrop = droppedInBurst_++ == 0;
      ++dropped_;
    } else {
      calls_.push_back({std::move(payload), document});
      bytes_ += size;
      postSlice = !std::exchange(posted_, true);
    }
  }
  if (firstDrop)
    NSLog(
        "The page's bridge calls come faster than the app takes them: %@ bytes wait; dropping "
        "calls until there is room",
        limits_.maxWaitingBytes);
  if (postSlice) post();
}

std::size_t BridgeInbox::waiting() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

std::uint64_t BridgeInbox::droppedCount() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void BridgeInbox::post() {
  RunLoop::main().post([weak = weak_from_this()] {
    if (auto inbox = weak.lock()) inbox->runSlice();
  });
}

void BridgeInbox::runSlice() {
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t droppedBurst = 0;
  bool more = false;
  for (std::size_t taken = 0;; ++taken) {
    Call call;
    {
      std::lock_guard lock(mutex_);
      if (calls_.empty()) {
        posted_ = false;
        droppedBurst = std::exchange(droppedInBurst_, 0);
        break;
      }
      if (taken >= limits_.sliceCalls ||
          (taken > 0 && std::chrono::steady_clock::now() - started >= limits_.sliceTime)) {
        more = true;  // posted_ stays set: the next slice is on its way
        break;
      }
      call = std::move(calls_.front());
      calls_.pop_front();
      bytes_ -= call.payload.size() + kCallOverhead;
    }
    try {
      handler_(call.payload, call.document);
    } catch (const std::exception& e) {
      NSLog("a bridge call failed: %@", e.what());
    } catch (...) {
      NSLog("a bridge call failed");
    }
  }
  if (droppedBurst > 0)
    NSLog("The page's bridge calls came faster than the app took them: %@ dropped", droppedBurst);
  if (more) post();
}

#include "platform/foundation/ResponseBodyOffer.h"

#include <exception>

#include "platform/foundation/NSLog.h"

namespace {

// The taker is someone else's code run from the loading system's thread: what it throws stays
// here.
void tell(const ResponseBodyOffer::Taker& taker, Ref<NSURLResponse> response, Ref<NSData> body) {
  try {
    taker(std::move(response), std::move(body));
  } catch (const std::exception& e) {
    NSLog("a response body's taker failed: %@", e.what());
  } catch (...) {
    NSLog("a response body's taker failed");
  }
}

}  // namespace

ResponseBodyOffer::~ResponseBodyOffer() {
  // Still owed (taken, then the loading system went away without a word): the taker must not
  // wait for ever.
  Taker taker;
  if (state_ == State::Taken || state_ == State::Kept) taker = std::move(taker_);
  if (taker) tell(taker, nullptr, nullptr);
}

bool ResponseBodyOffer::take(std::size_t maxBytes, Taker taker) {
  if (!taker) return false;
  std::lock_guard lock(mutex_);
  if (state_ != State::Open) return false;
  state_ = State::Taken;
  maxBytes_ = maxBytes;
  taker_ = std::move(taker);
  return true;
}

bool ResponseBodyOffer::keep() {
  std::lock_guard lock(mutex_);
  if (state_ == State::Open) {
    state_ = State::Withdrawn;
    return false;
  }
  if (state_ == State::Taken) state_ = State::Kept;
  return state_ == State::Kept;
}

std::size_t ResponseBodyOffer::maxBytes() const {
  std::lock_guard lock(mutex_);
  return maxBytes_;
}

ResponseBodyOffer::Taker ResponseBodyOffer::claim() {
  std::lock_guard lock(mutex_);
  if (state_ != State::Taken && state_ != State::Kept) return {};
  state_ = State::Done;
  return std::move(taker_);
}

void ResponseBodyOffer::deliver(Ref<NSURLResponse> response, Ref<NSData> body) {
  const std::size_t bound = maxBytes();
  auto taker = claim();
  if (!taker) return;
  if (!response || !body || body->length() > bound) {
    tell(taker, nullptr, nullptr);
    return;
  }
  tell(taker, std::move(response), std::move(body));
}

void ResponseBodyOffer::decline() {
  if (auto taker = claim()) tell(taker, nullptr, nullptr);
}

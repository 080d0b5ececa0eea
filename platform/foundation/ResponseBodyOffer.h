#pragma once
// The URL loading system's offer of the body of a response it is about to receive for a request,
// made to whoever would otherwise fetch the same bytes a second time (the image loader's copy of
// a picture the web view is loading). One taker at most. Once the loading system has decided
// (keep()), a taker hears exactly once: the response and its body, or none for both when the
// bytes cannot be had (the answer was not a success, was too large, or never came), and then
// goes its own way to get them. An offer that nobody took is withdrawn by keep(): a take() that
// comes later is refused, so nothing waits for bytes that nobody will hand over.
//
// Safe from any thread. No lock is held while the taker runs; the taker runs on the thread that
// delivers or declines, and must not wait there for the loading system.
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSURLResponse.h"

class ResponseBodyOffer : public NSObject {
 public:
  using Taker = std::function<void(Ref<NSURLResponse> response, Ref<NSData> body)>;

  ResponseBodyOffer() = default;
  // A taker that was promised the bytes and heard nothing is told that they cannot be had.
  ~ResponseBodyOffer() override;
  ResponseBodyOffer(const ResponseBodyOffer&) = delete;
  ResponseBodyOffer& operator=(const ResponseBodyOffer&) = delete;

  // The taker's side: true when this call took the offer; bodies above maxBytes are not handed.
  bool take(std::size_t maxBytes, Taker taker);

  // The loading system's side. keep() decides: true when the offer was taken (the bytes are then
  // owed: deliver() or decline() once), false when it was not, and it is withdrawn.
  bool keep();
  std::size_t maxBytes() const;
  // Hands the bytes over (declines them when the body is over the taker's bound).
  void deliver(Ref<NSURLResponse> response, Ref<NSData> body);
  void decline();

 private:
  enum class State { Open, Taken, Kept, Withdrawn, Done };
  // The taker, once, when the bytes are owed and not yet handed; none otherwise.
  Taker claim();

  mutable std::mutex mutex_;
  State state_ = State::Open;
  std::size_t maxBytes_ = 0;
  Taker taker_;
};

#pragma once
// An answer that the main thread gets once, whether or not the browser ever gives it: a command
// whose reply waits for the browser must not wait for a browser that hangs.
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "platform/foundation/RunLoop.h"

// Runs `done` once on the main thread: with what the browser answers, or with `late` once the
// bound has passed, whichever comes first. The returned function may be called on any thread.
template <class T>
std::function<void(T)> answerWithin(std::chrono::milliseconds bound, std::function<void(T)> done,
                                    T late) {
  auto once = std::make_shared<std::function<void(T)>>(std::move(done));  // main thread only
  RunLoop::main().postAfter(bound, [once, late = std::move(late)]() mutable {
    if (auto d = std::exchange(*once, nullptr)) d(std::move(late));
  });
  return [once](T value) {
    RunLoop::main().post([once, value = std::move(value)]() mutable {
      if (auto d = std::exchange(*once, nullptr)) d(std::move(value));
    });
  };
}

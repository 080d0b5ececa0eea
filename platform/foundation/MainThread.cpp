/*
 * Stops the process when a main-thread function is entered elsewhere; without checks, require
 * returns before it touches the run loop.
 */
#include "platform/foundation/MainThread.h"

#include <cstdio>
#include <cstdlib>

#include "platform/foundation/RunLoop.h"

namespace MainThread {

bool checksEnabled() {
#if defined(CORVEL_MAIN_THREAD_CHECKS) && CORVEL_MAIN_THREAD_CHECKS
  return true;
#else
  return false;
#endif
}

void require(const char* function) {
  if (!checksEnabled()) return;
  const RunLoop& loop = RunLoop::main();
  if (!loop.isBound() || loop.isMainThread()) return;
  std::fprintf(stderr, "main thread only: %s was called on another thread\n", function);
  // abort need not flush streams, so the message goes out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace MainThread

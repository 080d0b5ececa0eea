#pragma once
// Members that only the main thread may call open with MAIN_THREAD_ONLY(). Where the build checks
// (CORVEL_MAIN_THREAD_CHECKS: the debug, sanitizer and ci builds), a call from another thread,
// once the main run loop is bound to its thread, names the member on standard error and aborts.
// Before the loop is bound no thread is the main one, so nothing is checked. Elsewhere the call
// returns at once: the switch is read in one source file, so turning it over rebuilds only that.

namespace MainThread {
// Whether this build checks at all.
bool checksEnabled();
// Aborts, naming `function`, when checks are on and the main run loop is bound to a thread other
// than this one.
void require(const char* function);
}  // namespace MainThread

#define MAIN_THREAD_ONLY() ::MainThread::require(__PRETTY_FUNCTION__)

// The device's clock, moved forward from the console so that the app's timers (a delayed check,
// a repeating notification) fire without anyone waiting for them.
#include <chrono>
#include <cmath>

#include "host/phone/DeviceConsole.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/RunLoop.h"

void DeviceConsole::advanceClock(const ConsoleCommand& c) {
  // The timers that fire on the way run inside this command, and so may the commands read after
  // it: its reply takes its place first, so that replies keep the order of the commands.
  auto later = replyLater(c);
  auto& loop = RunLoop::main();
  loop.advance(
      std::chrono::duration_cast<RunLoop::Duration>(std::chrono::duration<double>(c.seconds)));
  const double now = NSDate::nowSince1970();
  const double moved = std::chrono::duration<double>(loop.offset()).count();
  later(true, {{"time", NSDate(now).description()},
               {"since1970", std::round(now * 1000) / 1000},
               {"offset", std::round(moved * 1000) / 1000}});
}

#pragma once
// How long a test waits for what is bound to come (a line, a window, a page's state): long
// enough for a machine that runs many browsers on few processors at once, where starting a
// browser alone can take tens of seconds. A wait ends as soon as what it waits for has come, so
// the bound costs time only when the test fails. Waits that check that something does NOT
// happen keep their own short bounds.
#include <chrono>

inline constexpr std::chrono::seconds kLoadedMachineWait{60};

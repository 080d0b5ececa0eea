#pragma once
// The User-Agent that the HTTP client sends unless its caller sets one:
// "<name> <version> (<model>; <system name> <system version>; <locale>)".
#include <string>

namespace UserAgent {

// The name is the bundle's display name, else its bundle name. Header values are ISO 8859-1
// text, so the name's UTF-8 bytes go out one by one as that many characters. The version is
// the short version, or "<short> rv:<build>" when the build version differs; the build version
// alone when there is no short one. Read afresh each call, on the main thread.
std::string defaultUserAgent();

}  // namespace UserAgent

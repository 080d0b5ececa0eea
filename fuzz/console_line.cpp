// The console line parser on any line, in both of its forms: a command or a one-line reason.
#include "fuzz/FuzzSupport.h"
#include "host/phone/ConsoleCommand.h"
#include "platform/foundation/JSONBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietLog();
  // The console hands over one line at a time, without its line end.
  auto parsed = ConsoleCommand::parse(fuzz::pieces(fuzz::bytes(data, size), '\n').front());
  if (!parsed.command) {
    fuzz::require(!parsed.error.empty(), "a refused line has no reason");
    fuzz::require(parsed.error.find('\n') == std::string::npos, "a reason of more than one line");
    // The reason is answered on the console, as a JSON event in one of its forms.
    (void)ns::displayJSON(nlohmann::json{{"ok", false}, {"error", parsed.error}});
    return 0;
  }
  fuzz::require(parsed.error.empty(), "a command comes with an error");
  const auto& c = *parsed.command;
  fuzz::require(!ConsoleCommand::name(c.kind).empty(), "a command without a name");
  // The texts a command carries reach the page, the log and the JSON console.
  fuzz::require(ns::isUTF8(c.text) && ns::isUTF8(c.source),
                "a command carries text that is not UTF-8");
  return 0;
}

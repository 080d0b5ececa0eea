// Stands in for the host under the flow runner, for tests of what the runner gives its device
// rather than of the device itself. It speaks the smallest part of the JSON console:
//
//   fake_flow_host [the host's arguments, ignored]
//   out: {"event":"log","text":"lookup: BODY"}   the body of a GET of
//   $CORVEL_SETTING_StoreLookupURL
//        {"event":"ready","pid":N}
//   in:  {"cmd":"memory-warning"}  out: another lookup's log line, then the reply
//        {"cmd":"quit"}            out: the reply, and it exits 0
//        any other command         out: {"event":"reply","cmd":...,"ok":true}
//
// Each start appends the lookup address it was given (or "none") as a line to the file that
// $FAKE_FLOW_HOST_STARTS names.
#include <curl/curl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

std::string lookupAddress() {
  const char* url = std::getenv("CORVEL_SETTING_StoreLookupURL");
  return url ? url : "";
}

void logLookup() {
  std::string body = "(no answer)";
  if (CURL* curl = curl_easy_init()) {
    std::string got;
    const std::string url = lookupAddress();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    if (curl_easy_perform(curl) == CURLE_OK) body = got;
    curl_easy_cleanup(curl);
  }
  std::cout << nlohmann::json{{"event", "log"}, {"text", "lookup: " + body}}.dump() << std::endl;
}

}  // namespace

int main() {
  if (const char* starts = std::getenv("FAKE_FLOW_HOST_STARTS")) {
    std::ofstream out(starts, std::ios::app);
    out << (lookupAddress().empty() ? "none" : lookupAddress()) << "\n";
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  logLookup();
  std::cout << nlohmann::json{{"event", "ready"}, {"pid", ::getpid()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto command = nlohmann::json::parse(line, nullptr, false);
    const std::string cmd = command.is_object() ? command.value("cmd", "") : "";
    if (cmd == "memory-warning") logLookup();
    std::cout << nlohmann::json{{"event", "reply"}, {"cmd", cmd}, {"ok", true}}.dump() << std::endl;
    if (cmd == "quit") break;
  }
  curl_global_cleanup();
  return 0;
}

// WebKit's own remote inspector, when asked for: its address answers with the page among its
// targets, and it listens on loopback only.
#include <curl/curl.h>

#include <fstream>
#include <future>
#include <sstream>

#include "EngineFixture.h"

using namespace webkit_test;

namespace {

size_t keep(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The local addresses (hex, as /proc/net/tcp has them) listening on `port`.
std::vector<std::string> listenersOn(int port) {
  std::vector<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      auto colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos &&
          std::stoi(local.substr(colon + 1), nullptr, 16) == port)
        found.push_back(local.substr(0, colon));
    }
  }
  return found;
}

TEST_F(EngineTest, TheInspectorAnswersOnLoopbackOnly) {
  write("index.html", "<!doctype html><title>inspected</title>");
  auto o = options();
  o.inspector = true;
  startAndLoad("http://app.localhost/index.html", o);
  const std::string address = engine_->inspectorAddress();
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;

  // The target list names the page once the inspector has learnt of it, which may come a moment
  // after the load: asked again until it does, from another thread while this one runs the engine.
  const auto fetch = [&address] {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return std::make_pair(status, body);
  };
  std::pair<long, std::string> answer;
  auto listed = std::async(std::launch::async, fetch);
  bool named = false;
  ASSERT_TRUE(spinUntil([&] {
    if (named || listed.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      return named;
    answer = listed.get();
    named = answer.first == 200 && answer.second.find("inspected") != std::string::npos;
    if (!named) listed = std::async(std::launch::async, fetch);
    return named;
  })) << answer.first
      << " " << answer.second.substr(0, 400);
  EXPECT_EQ(answer.first, 200);

  int port = std::stoi(address.substr(address.rfind(':') + 1));
  EXPECT_EQ(listenersOn(port), (std::vector<std::string>{"0100007F"}));
}

TEST_F(EngineTest, NoInspectorUnlessAskedFor) {
  write("index.html", "<!doctype html>");
  startAndLoad("http://app.localhost/index.html");
  EXPECT_EQ(engine_->inspectorAddress(), "");
  EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
}

}  // namespace

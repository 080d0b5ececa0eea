/*
 * Lets a test start the host with a prepared panel folder and talk to it from outside. SetUp fills
 * that folder with files to serve and files that probe its limits, then names it in the
 * environment. startPanel must come first in a test: it fills url_, port_ and path_, which
 * connect, panel and origin read. httpGet stands alone and takes a full address.
 */
#pragma once
// The host program with its panel (--panel): the panel's address read from its start, plain HTTP
// requests to it and WebSocket panels on it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "support/PanelClient.h"

namespace host_e2e {

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string headers;
};

// curl hands over a body or the headers in pieces, so each piece is appended. Returning less than
// the size given would make curl abort the transfer.
inline std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// One request as written (no normalising of `..`), with extra headers ("Host: x").
inline HttpAnswer httpGet(const std::string& url, const std::vector<std::string>& headers = {},
                          const char* method = "GET") {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  // On a failed transfer the status stays 0, which no HTTP answer has; the body may still hold
  // what arrived before.
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

inline bool isReply(const json& m, const std::string& cmd) {
  return m.value("event", "") == "reply" && m.value("cmd", "") == cmd;
}

class PanelEndToEnd : public HostEndToEnd {
 protected:
  void SetUp() override {
    HostEndToEnd::SetUp();
    panelFolder_ = root_ / "panel";
    write(panelFolder_ / "index.html", "<!DOCTYPE html><title>panel</title>");
    write(panelFolder_ / "panel.js", "// panel");
    write(panelFolder_ / ".hidden.js", "// not served");
    write(root_ / "secret.js", "// outside the panel's folder");
    // The link's own path lies inside the folder while its content lies outside.
    fs::create_symlink(root_ / "secret.js", panelFolder_ / "link.js");
    // Past the bound of a served file (sparse: it costs no disk).
    write(panelFolder_ / "big.js", "");
    // 17u << 20 is 17 * 1048576 = 17825792 bytes.
    fs::resize_file(panelFolder_ / "big.js", 17u << 20);
    ::setenv("CORVEL_PANEL_DIR", panelFolder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CORVEL_PANEL_DIR");
    HostEndToEnd::TearDown();
  }
  // Starts the host with the panel and reads its address.
  HostProcess& startPanel(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--panel");
    auto& h = start(extra);
    auto event = h.waitFor([](const json& j) { return j.value("event", "") == "panel"; });
    EXPECT_TRUE(event) << h.standardError();
    // EXPECT_TRUE does not end the function, so without this return the event would be read while
    // empty.
    if (!event) return h;
    url_ = event->value("url", "");
    // http://127.0.0.1:PORT/TOKEN/
    const std::string prefix = "http://127.0.0.1:";
    EXPECT_EQ(url_.rfind(prefix, 0), 0u) << url_;
    auto slash = url_.find('/', prefix.size());
    port_ =
        static_cast<unsigned short>(std::stoi(url_.substr(prefix.size(), slash - prefix.size())));
    path_ = url_.substr(slash);  // /TOKEN/
    EXPECT_EQ(path_.size(), 1 + 64 + 1u) << "a 32-byte token in hex";
    return h;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // An empty target means the panel's own socket, and no origin means the panel's own origin. To
  // send a wrong one, pass it explicitly.
  PanelClient::Connected connect(std::optional<std::string> origin = std::nullopt,
                                 const std::string& target = "", const std::string& host = "") {
    return PanelClient::connect(port_, target.empty() ? path_ + "ws" : target,
                                {host, origin ? origin : std::optional(this->origin())});
  }
  std::unique_ptr<PanelClient> panel() {
    auto connected = connect();
    EXPECT_EQ(connected.status, 101);
    EXPECT_TRUE(connected.client);
    if (connected.client) {
      EXPECT_TRUE(connected.client->waitForEvent("hello"));
    }
    // The client is a member of a local, which a return does not move by itself. It is null if the
    // connection failed.
    return std::move(connected.client);
  }
  // Gives a null value both when no reply comes and when the reply has no panel field.
  json state(HostProcess& h) {
    auto reply = h.command({{"cmd", "state"}});
    return reply ? reply->value("panel", json()) : json();
  }

  fs::path panelFolder_;
  std::string url_, path_;
  unsigned short port_ = 0;
};

}  // namespace host_e2e

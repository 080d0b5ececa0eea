#pragma once
// What the web process extension and the UI process say to each other about requests; both sides
// include it, and the extension nothing else of the host.
//
// The query (a Unix SOCK_SEQPACKET socket the UI listens on, one message each way):
//   extension: "<secret>\n<url>\n<Name: value>\n..." (the request's headers, at most kMaxQuery)
//   UI:        "hit" (the UI holds the answer, pinned: rewrite to the cache scheme) or "miss"
// The index (WebKit user messages, UI to page): kIndexMessage with (as as), the URLs to add and to
// drop; a URL in the index is rewritten without asking.
#include <cstddef>

namespace RequestHookProtocol {

inline constexpr const char* kScheme = "corvel-cache";
// corvel-cache://hit/?u=<the original URL, escaped>
inline constexpr const char* kPrefix = "corvel-cache://hit/?u=";
inline constexpr const char* kIndexMessage = "corvel.request-hook.index";
inline constexpr std::size_t kMaxURL = 8192;
inline constexpr std::size_t kMaxQuery = 64 * 1024;
inline constexpr std::size_t kMaxIndex = 100000;
// How long the page's process waits for an answer before it sends the request to the network.
inline constexpr int kQueryTimeoutMs = 2000;
inline constexpr const char* kHit = "hit";
inline constexpr const char* kMiss = "miss";
// The initialization data: (socket path, secret, the app's host, which is never asked about).
inline constexpr const char* kInitFormat = "(sss)";

}  // namespace RequestHookProtocol

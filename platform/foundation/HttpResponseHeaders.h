#pragma once
// A response's header block as the transfer reads it, one line at a time: the fields in order,
// names lower-cased and values trimmed, whatever bytes the server sent in them.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class HttpResponseHeaders {
 public:
  // One line of the block, with or without its line end. A status line starts the block afresh
  // (a response after 100 Continue, say); a line without a colon is not a field and is skipped.
  void takeLine(std::string_view line);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  // The first value of a field; name lower-cased.
  std::optional<std::string> field(const std::string& name) const;
  // Every value of a field, in order (Set-Cookie is never combined).
  std::vector<std::string> values(const std::string& name) const;
  // One value a name, repeated fields joined with ", ".
  std::map<std::string, std::string> combined() const;
  // The declared Content-Length, or -1.
  long long expectedLength() const { return expected_; }

  // "text/html; charset=UTF-8" gives ("text/html", "utf-8").
  static std::pair<std::optional<std::string>, std::optional<std::string>> splitContentType(
      const std::string& value);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
  long long expected_ = -1;
};

#include "host/flow/JUnitReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/flow/FlowReport.h"

namespace {

// Text for an attribute or element: markup escaped, and what XML 1.0 cannot carry (controls,
// U+FFFE and U+FFFF, bytes that are not UTF-8) replaced.
std::string escape(const std::string& in) {
  const std::string text = FlowReport::printable(in);
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string junitSeconds(std::chrono::milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

}  // namespace

std::string JUnitReport::xml(const std::vector<FlowResult>& results) {
  std::size_t failures = 0;
  std::chrono::milliseconds total{0};
  for (const auto& r : results) {
    failures += r.passed() ? 0 : 1;
    total += r.duration;
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
         std::to_string(failures) + "\" time=\"" + junitSeconds(total) + "\">\n";
  out += "  <testsuite name=\"flows\" tests=\"" + std::to_string(results.size()) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" time=\"" +
         junitSeconds(total) + "\">\n";
  for (const auto& r : results) {
    out += "    <testcase classname=\"flows\" name=\"" + escape(r.name) + "\" file=\"" +
           escape(r.file.string()) + "\" time=\"" + junitSeconds(r.duration) + "\"";
    if (r.passed()) {
      out += "/>\n";
      continue;
    }
    const auto& f = *r.failure;
    out += ">\n      <failure message=\"" +
           escape(r.file.string() + ":" + std::to_string(f.line) + ": expected " + f.expected) +
           "\" type=\"FlowFailure\">" + escape(FlowReport::failure(r)) + "</failure>\n";
    out += "    </testcase>\n";
  }
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

std::optional<std::string> JUnitReport::prepare(const std::filesystem::path& file) {
  const std::string named = "the JUnit file " + file.string();
  if (file.empty() || !file.has_filename()) return named + ": not a file name";
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return named + ": it is a folder";
  const auto folder = std::filesystem::absolute(file, ec).parent_path();
  if (ec) return named + ": " + ec.message();
  std::filesystem::create_directories(folder, ec);
  if (ec) return named + ": cannot make its folder " + folder.string() + ": " + ec.message();
  return std::nullopt;
}

std::optional<std::string> JUnitReport::write(const std::filesystem::path& file,
                                              const std::vector<FlowResult>& results) {
  if (auto why = prepare(file)) return why;
  auto temporary = file;
  temporary += ".tmp";
  std::error_code ec;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + temporary.string() + ": " + std::strerror(errno);
    out << xml(results);
    if (!out.flush()) {
      const int error = errno;
      out.close();
      std::filesystem::remove(temporary, ec);
      return "cannot write " + temporary.string() + ": " + std::strerror(error);
    }
  }
  std::filesystem::rename(temporary, file, ec);
  if (!ec) return std::nullopt;
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  return "cannot write " + file.string() + ": " + ec.message();
}

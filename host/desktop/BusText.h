#pragma once
// Text on its way to or from the bus. D-Bus strings must be UTF-8 (GVariant refuses anything
// else), and neither the app's texts nor what other processes send are known to be.
#include <cstddef>
#include <string>
#include <string_view>

// Valid UTF-8 (invalid bytes replaced), at most `limit` bytes, cut between characters.
std::string boundedText(std::string_view text, std::size_t limit);
// The text with &, <, >, ' and " as entities, for a server that reads markup.
std::string escapedMarkup(const std::string& text);

#pragma once
// What each kind of dialog shows, read from a presentation's fields. The fields come from the
// page through the app and are read as they come: a field of the wrong type is absent, texts are
// plain and bounded (DialogText), lists are capped, and an index that names nothing is none.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// An alert: a title, a message and its buttons, each with the index it answers by.
struct AlertContent {
  static constexpr std::size_t kTitleChars = 200;
  static constexpr std::size_t kMessageChars = 4000;
  static constexpr std::size_t kButtonChars = 64;
  // More buttons than a person reads; the cancel button is kept even when it comes later.
  static constexpr std::size_t kButtons = 12;

  struct Button {
    long index = 0;  // in the app's list, which the answer names
    std::string label;
  };

  std::string title;
  std::string message;
  std::vector<Button> buttons;  // in the app's order; never empty
  std::optional<long> cancelIndex;
  long defaultIndex = 0;  // what Enter answers

  static AlertContent read(const nlohmann::json& fields);
};

// The share sheet: the text and picture being shared and the targets offered.
struct ShareContent {
  static constexpr std::size_t kTextChars = 2000;
  static constexpr std::size_t kTargets = 16;
  static constexpr std::size_t kTargetChars = 40;
  // A JPEG of up to 2 MB as base64 in a data URL, with room for the prefix.
  static constexpr std::size_t kPictureURLBytes = 2 * 1024 * 1024 / 3 * 4 + 4096;

  struct Target {
    std::string identifier;  // the service's own, as it comes back in the answer
    std::string name;        // the one a person knows it by
  };

  std::string text;
  std::string pictureJPEG;  // the decoded bytes of the picture's data URL; empty when none
  std::vector<Target> targets;

  static ShareContent read(const nlohmann::json& fields);
  // The name a person knows a share target by; an identifier the service does not know shows as
  // itself.
  static std::string targetName(const std::string& identifier);
};

// The text-message composer: who to and what.
struct ComposerContent {
  static constexpr std::size_t kBodyChars = 20000;
  static constexpr std::size_t kRecipients = 32;
  static constexpr std::size_t kRecipientChars = 128;

  std::vector<std::string> recipients;
  std::string body;

  static ComposerContent read(const nlohmann::json& fields);
  // The recipients as a person typed them into the "To" field: split at commas and semicolons,
  // trimmed, empty ones left out, bounded as above.
  static std::vector<std::string> splitRecipients(const std::string& typed);
};

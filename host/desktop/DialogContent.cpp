/*
 * Turns a presentation's untrusted JSON fields into the plain values that the alert, share and
 * composer dialogs display. Each read() starts from an empty content object and fills in what
 * passes its checks, so bad input yields a smaller dialog rather than an error. Shown text goes
 * through DialogText, while share identifiers and indexes keep the app's own values because the
 * answer is matched by them. Nothing is kept between calls, and the results own their data, so the
 * JSON may go away afterwards.
 */
#include "host/desktop/DialogContent.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "host/desktop/DialogText.h"

namespace {

// The share service's target identifiers and the names a person knows them by (the panel shows
// the same names).
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTargetNames = {{
    {"sinaweibo", "Sina Weibo"},
    {"tencentweibo", "Tencent Weibo"},
    {"wechatsession", "WeChat"},
    {"wechattimeline", "WeChat Moments"},
    {"qzone", "Qzone"},
    {"qq", "QQ"},
    {"renren", "Renren"},
    {"douban", "Douban"},
    {"email", "Email"},
    {"sms", "SMS"},
}};

constexpr std::string_view kJPEGDataURL = "data:image/jpeg;base64,";
// An identifier goes back to the app in the answer as it came: one that is long or not text is
// no target the service could know.
constexpr std::size_t kIdentifierBytes = 64;

// Strips spaces and tabs only. That is enough after one-line DialogText::plain, which has already
// turned line breaks into spaces: "\nAnn " becomes " Ann " and then "Ann".
std::string trimmed(std::string text) {
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::string decodeJPEG(const nlohmann::json& image) {
  if (!image.is_object()) return {};
  auto picture = image.find("picture");
  if (picture == image.end() || !picture->is_string()) return {};
  const auto& url = picture->get_ref<const std::string&>();
  // The size is checked before decoding, so an oversized picture costs no allocation. A URL
  // shorter than the prefix simply compares unequal.
  if (url.size() > ShareContent::kPictureURLBytes ||
      url.compare(0, kJPEGDataURL.size(), kJPEGDataURL) != 0)
    return {};
  gsize length = 0;
  guchar* bytes = g_base64_decode(url.c_str() + kJPEGDataURL.size(), &length);
  // Built with the explicit length because image bytes may contain NULs. The string copies them,
  // so GLib's buffer is freed right after.
  std::string jpeg(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return jpeg;
}

}  // namespace

AlertContent AlertContent::read(const nlohmann::json& fields) {
  AlertContent alert;
  alert.title = DialogText::field(fields, "title", kTitleChars);
  alert.message = DialogText::field(fields, "message", kMessageChars, true);

  const nlohmann::json* labels = nullptr;
  if (fields.is_object()) {
    auto found = fields.find("buttons");
    // An empty array counts as no list, which leads to the single "OK" button below and keeps
    // buttons.front() valid.
    if (found != fields.end() && found->is_array() && !found->empty()) labels = &*found;
  }
  // Without a list the count is 1, for that "OK" button, so a cancel index of 0 is still accepted
  // and 1 is not.
  const long count = labels ? static_cast<long>(labels->size()) : 1;
  if (fields.is_object()) {
    auto cancel = fields.find("cancelButtonIndex");
    if (cancel != fields.end() && cancel->is_number_integer()) {
      // Read wide, so that a huge unsigned index cannot wrap into a small one.
      const bool named =
          cancel->is_number_unsigned()
              ? cancel->get<unsigned long long>() < static_cast<unsigned long long>(count)
              : cancel->get<long long>() >= 0 && cancel->get<long long>() < count;
      if (named) alert.cancelIndex = cancel->get<long>();
    }
  }
  auto labelAt = [&](long index) {
    std::string label;
    const auto& given = labels ? (*labels)[static_cast<std::size_t>(index)] : nlohmann::json();
    if (given.is_string())
      label = DialogText::plain(given.get_ref<const std::string&>(), kButtonChars);
    // Numbered from one for the reader: an unusable label at index 2 shows as "Button 3".
    if (label.empty()) label = labels ? "Button " + std::to_string(index + 1) : "OK";
    return label;
  };
  const long shown = std::min<long>(count, static_cast<long>(kButtons));
  // With 15 labels and cancel index 14, this adds indexes 0 to 11 and the step below adds 14,
  // giving 13 buttons.
  for (long index = 0; index < shown; ++index) alert.buttons.push_back({index, labelAt(index)});
  // A cancel button past the cap still shows, last: Escape and the window's close answer by it.
  if (alert.cancelIndex && *alert.cancelIndex >= shown)
    alert.buttons.push_back({*alert.cancelIndex, labelAt(*alert.cancelIndex)});

  alert.defaultIndex = alert.buttons.front().index;
  if (alert.buttons.size() > 1) {
    for (const auto& button : alert.buttons) {
      // The first button that does not cancel wins: with cancel index 0 of two, Enter answers 1.
      // An empty cancelIndex equals no index, so button 0 is taken. A lone button stays the
      // default even if it cancels.
      if (button.index != alert.cancelIndex) {
        alert.defaultIndex = button.index;
        break;
      }
    }
  }
  return alert;
}

std::string ShareContent::targetName(const std::string& identifier) {
  for (const auto& [id, name] : kTargetNames)
    if (id == identifier) return std::string(name);
  return DialogText::plain(identifier, kTargetChars);
}

ShareContent ShareContent::read(const nlohmann::json& fields) {
  ShareContent share;
  share.text = DialogText::field(fields, "text", kTextChars, true);
  if (!fields.is_object()) return share;
  if (auto image = fields.find("image"); image != fields.end())
    share.pictureJPEG = decodeJPEG(*image);
  auto targets = fields.find("targets");
  if (targets == fields.end() || !targets->is_array()) return share;
  for (const auto& target : *targets) {
    // Counts accepted targets, so skipped and duplicate entries use up no places.
    if (share.targets.size() == kTargets) break;
    if (!target.is_string()) continue;
    const auto& id = target.get_ref<const std::string&>();
    if (id.empty() || id.size() > kIdentifierBytes ||
        !g_utf8_validate(id.data(), id.size(), nullptr))
      continue;
    bool seen = std::any_of(share.targets.begin(), share.targets.end(),
                            [&](const Target& t) { return t.identifier == id; });
    // The identifier is stored unaltered and only the name is shortened: an unknown one of 50
    // letters shows as 39 and an ellipsis.
    if (!seen) share.targets.push_back({id, targetName(id)});
  }
  return share;
}

std::vector<std::string> ComposerContent::splitRecipients(const std::string& typed) {
  std::vector<std::string> recipients;
  std::size_t start = 0;
  // The bound includes typed.size(), where substr still gives an empty piece, as after a trailing
  // comma. "Ann; ,555" gives "Ann", a blank that is dropped, and "555".
  while (start <= typed.size() && recipients.size() < kRecipients) {
    std::size_t end = typed.find_first_of(",;\n", start);
    if (end == std::string::npos) end = typed.size();
    std::string one = trimmed(DialogText::plain(typed.substr(start, end - start), kRecipientChars));
    if (!one.empty()) recipients.push_back(std::move(one));
    start = end + 1;
  }
  return recipients;
}

ComposerContent ComposerContent::read(const nlohmann::json& fields) {
  ComposerContent composer;
  composer.body = DialogText::field(fields, "body", kBodyChars, true);
  if (!fields.is_object()) return composer;
  auto recipients = fields.find("recipients");
  if (recipients == fields.end() || !recipients->is_array()) return composer;
  for (const auto& recipient : *recipients) {
    if (composer.recipients.size() == kRecipients) break;
    if (!recipient.is_string()) continue;
    // Entries are not split here, unlike typed text: "a,b" stays one recipient.
    std::string one =
        trimmed(DialogText::plain(recipient.get_ref<const std::string&>(), kRecipientChars));
    if (!one.empty()) composer.recipients.push_back(std::move(one));
  }
  return composer;
}

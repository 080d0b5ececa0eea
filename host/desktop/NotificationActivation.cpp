#include "host/desktop/NotificationActivation.h"

#include <limits>

#include "host/desktop/BusText.h"
#include "platform/foundation/BoundedJSON.h"
#include "platform/uikit/UIApplication.h"

namespace {

// A delivery id is "n" and a number.
constexpr std::size_t kDeliveryLimit = 32;
// The body a banner shows; a longer one is cut on its way out and refused on its way back.
constexpr std::size_t kActivationBodyLimit = 2048;
constexpr std::size_t kSoundNameLimit = 256;
// User info is the app's own small dictionary (a notification id); nothing needs it deep.
constexpr int kUserInfoDepth = 8;
// Names shown in a refusal are quoted in part.
constexpr std::size_t kQuotedLimit = 64;

// Null passes because a banner may carry a field without a value; the limit counts bytes, not
// characters.
bool isStringOrNull(const nlohmann::json& value, std::size_t limit) {
  return value.is_null() ||
         (value.is_string() && value.get_ref<const std::string&>().size() <= limit);
}

std::string quotedInPart(const std::string& text) {
  // Appended piece by piece: GCC 12 at -O3 mistakes "literal" + a temporary for an overlapping
  // copy (-Wrestrict).
  std::string quoted = "\"";
  quoted.append(boundedText(text, kQuotedLimit))
      .append(text.size() > kQuotedLimit ? "...\"" : "\"");
  return quoted;
}

}  // namespace

std::string NotificationActivation::targetFor(const nlohmann::json& banner) {
  nlohmann::json target = nlohmann::json::object();
  if (!banner.is_object()) return target.dump();
  auto copy = [&](const char* key, auto accept) {
    auto it = banner.find(key);
    if (it != banner.end() && accept(*it)) target[key] = *it;
  };
  copy("notification", [](const nlohmann::json& v) { return isStringOrNull(v, kDeliveryLimit); });
  copy("alertBody", [](const nlohmann::json& v) { return v.is_null() || v.is_string(); });
  if (target.contains("alertBody") && target["alertBody"].is_string())
    target["alertBody"] = boundedText(target["alertBody"].get<std::string>(), kActivationBodyLimit);
  copy("soundName", [](const nlohmann::json& v) { return isStringOrNull(v, kSoundNameLimit); });
  copy("badge", [](const nlohmann::json& v) { return v.is_null() || v.is_number_integer(); });
  copy("userInfo", [](const nlohmann::json& v) { return v.is_null() || v.is_object(); });
  // The app's text need not be UTF-8; D-Bus strings must be, and so must what comes back.
  std::string text = target.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() <= kTargetLimit) return text;
  target.erase("userInfo");
  return target.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<NotificationActivation> NotificationActivation::read(const std::string& action,
                                                            GVariant* parameter) {
  using R = Result<NotificationActivation>;
  if (action != kAction) return R::failure("unknown action " + quotedInPart(action));
  if (!parameter) return R::failure("the notification action came without its notification");
  if (!g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING))
    return R::failure(std::string("the notification action's parameter is of type ") +
                      boundedText(g_variant_get_type_string(parameter), kQuotedLimit) +
                      ", not a string");
  gsize length = 0;
  const char* text = g_variant_get_string(parameter, &length);
  if (length > kTargetLimit)
    return R::failure("the notification action's parameter is " + std::to_string(length) +
                      " bytes (at most " + std::to_string(kTargetLimit) + ")");
  nlohmann::json target = ns::parseJSON(std::string_view(text, length), kUserInfoDepth + 1);
  if (target.is_discarded() || !target.is_object())
    return R::failure("the notification action's parameter is not a JSON object");

  struct Field {
    const char* key;
    bool (*accept)(const nlohmann::json&);
  };
  static const Field kFields[] = {
      {"notification", [](const nlohmann::json& v) { return isStringOrNull(v, kDeliveryLimit); }},
      {"alertBody",
       [](const nlohmann::json& v) { return isStringOrNull(v, kActivationBodyLimit); }},
      {"soundName", [](const nlohmann::json& v) { return isStringOrNull(v, kSoundNameLimit); }},
      {"badge",
       [](const nlohmann::json& v) {
         return v.is_null() ||
                (v.is_number_integer() && v.get<long long>() >= std::numeric_limits<long>::min() &&
                 v.get<long long>() <= std::numeric_limits<long>::max());
       }},
      {"userInfo", [](const nlohmann::json& v) { return v.is_null() || v.is_object(); }},
  };
  NotificationActivation activation;
  for (const auto& [key, value] : target.items()) {
    const Field* field = nullptr;
    for (const auto& f : kFields)
      if (key == f.key) field = &f;
    if (!field) return R::failure("the notification carries an unknown field " + quotedInPart(key));
    if (!field->accept(value)) return R::failure("the notification's " + key + " is malformed");
    activation.fields_[key] = value;
  }
  if (auto it = activation.fields_.find("notification");
      it != activation.fields_.end() && it->is_string())
    activation.delivery_ = it->get<std::string>();
  if (activation.delivery_.empty() && !activation.fields_.contains("alertBody") &&
      !activation.fields_.contains("userInfo"))
    return R::failure("the notification action names no notification");
  return R::success(std::move(activation));
}

Ref<UILocalNotification> NotificationActivation::notification() const {
  auto n = std::make_shared<UILocalNotification>();
  // A null field and a missing one both come out as no value.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = fields_.find(key);
    if (it == fields_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  n->alertBody = text("alertBody");
  n->soundName = text("soundName");
  // The value was held to the range of long in read(), so the cast does not narrow it.
  if (auto it = fields_.find("badge"); it != fields_.end() && it->is_number_integer())
    n->applicationIconBadgeNumber = static_cast<long>(it->get<long long>());
  if (auto it = fields_.find("userInfo"); it != fields_.end() && it->is_object()) n->userInfo = *it;
  return n;
}

Result<Ref<UILocalNotification>> NotificationActivation::deliveredIn(
    const UIApplication& app) const {
  using R = Result<Ref<UILocalNotification>>;
  if (delivery_.empty()) return R::failure("the notification names no delivery the app made");
  auto delivered = app.deliveredNotification(delivery_);
  if (!delivered)
    return R::failure("notification " + quotedInPart(delivery_) + " is not one the app delivered");
  // Compared as it reads back, so that what the way out cut or replaced compares alike.
  const auto sent =
      ns::parseJSON(targetFor(delivered->bannerFields(delivery_)), kUserInfoDepth + 1);
  if (sent.is_discarded() || sent != fields_)
    return R::failure("notification " + quotedInPart(delivery_) +
                      " does not carry what the app delivered with it");
  return R::success(std::move(delivered));
}

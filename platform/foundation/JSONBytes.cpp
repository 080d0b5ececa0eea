/*
 * Turns raw bytes into JSON values and back, keeping text readable where it can. bytesToJSON asks
 * isUTF8 which form to use: valid text stays a string, anything else goes through base64Encode
 * into an object, and bytesFromJSON picks its path by the value's type.
 */
#include "platform/foundation/JSONBytes.h"

#include <openssl/evp.h>

namespace ns {

bool isUTF8(std::string_view bytes) {
  // The library's own strict serializer is the validator, so "UTF-8" means what it accepts.
  try {
    (void)nlohmann::json(std::string(bytes)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::string base64Encode(std::string_view bytes) {
  // Four characters for each started group of three: 5 bytes give 8. EVP_EncodeBlock also writes a
  // closing zero, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The block decoder counts the padding as zero bytes.
  std::size_t padding = 0;
  // Four characters ending in one "=" decode to n = 3, less 1 of padding: 2 bytes.
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

nlohmann::json bytesToJSON(std::string_view bytes) {
  if (isUTF8(bytes)) return std::string(bytes);
  return {{"base64", base64Encode(bytes)}};
}

std::optional<std::string> bytesFromJSON(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (auto encoded = field<std::string>(value, "base64")) return base64Decode(*encoded);
  return std::nullopt;
}

std::string displayJSON(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ns

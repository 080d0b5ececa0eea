#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/foundation/Files.h"

namespace {

constexpr const char* kDateKey = "$date";
// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr double kReferenceDateOffset = 978307200.0;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

nlohmann::json toJson(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      // Integers are kept in two's complement: files hold signed 64-bit values.
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return static_cast<int64_t>(value);
    }
    case PLIST_UID: {
      uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return value;
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* text = nullptr;
      if (plist_get_node_type(node) == PLIST_STRING)
        plist_get_string_val(node, &text);
      else
        plist_get_key_val(node, &text);
      std::string out = text ? text : "";
      free(text);
      return out;
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      auto begin = reinterpret_cast<const std::uint8_t*>(bytes);
      return nlohmann::json::binary(std::vector<std::uint8_t>(begin, begin + length));
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t micros = 0;
      plist_get_date_val(node, &seconds, &micros);
      // The library hands back whole seconds rounded toward zero and the fraction's size, so
      // the fraction carries the sign of the seconds (lost only within a second before 2001).
      double fraction = std::abs(micros) / 1e6;
      return PropertyList::date(kReferenceDateOffset + seconds +
                                (seconds < 0 ? -fraction : fraction));
    }
    case PLIST_ARRAY: {
      nlohmann::json out = nlohmann::json::array();
      uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) out.push_back(toJson(plist_array_get_item(node, i)));
      return out;
    }
    case PLIST_DICT: {
      nlohmann::json out = nlohmann::json::object();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      while (iter) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (!key) break;
        if (value) out[key] = toJson(value);
        free(key);
      }
      free(iter);
      return out;
    }
    default:
      return nullptr;
  }
}

template <class Json>
bool isDateObject(const Json& value) {
  if (!value.is_object() || value.size() != 1) return false;
  auto found = value.find(kDateKey);
  return found != value.end() && found->is_number();
}

// Dictionaries keep the order of the value's keys: sorted for nlohmann::json, as inserted for
// nlohmann::ordered_json.
template <class Json>
plist_t fromJson(const Json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return plist_new_bool(value.template get<bool>() ? 1 : 0);
    case Type::number_integer:
      return plist_new_uint(static_cast<uint64_t>(value.template get<int64_t>()));
    case Type::number_unsigned: {
      // Beyond the signed 64-bit range a file can only hold the number as a real.
      auto number = value.template get<uint64_t>();
      if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return plist_new_real(static_cast<double>(number));
      return plist_new_uint(number);
    }
    case Type::number_float:
      return plist_new_real(value.template get<double>());
    case Type::string:
      return plist_new_string(value.template get_ref<const std::string&>().c_str());
    case Type::binary: {
      const auto& bytes = value.get_binary();
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case Type::array: {
      plist_t array = plist_new_array();
      for (const auto& item : value)
        if (plist_t node = fromJson(item)) plist_array_append_item(array, node);
      return array;
    }
    case Type::object: {
      if (isDateObject(value)) {
        double since2001 = value.find(kDateKey)->template get<double>() - kReferenceDateOffset;
        since2001 = std::clamp(since2001, double(std::numeric_limits<int32_t>::min()),
                               double(std::numeric_limits<int32_t>::max()));
        // The library keeps seconds + micros / 1e6, so a non-negative fraction below the
        // floor is exact for dates on either side of 2001.
        double whole = std::floor(since2001);
        auto micros = static_cast<int32_t>(std::lround((since2001 - whole) * 1e6));
        if (micros >= 1000000) micros = 999999;
        return plist_new_date(static_cast<int32_t>(whole), micros);
      }
      plist_t dict = plist_new_dict();
      for (const auto& [key, item] : value.items())
        if (plist_t node = fromJson(item)) plist_dict_set_item(dict, key.c_str(), node);
      return dict;
    }
    default:
      return nullptr;
  }
}

template <class Json>
std::string serializeValue(const Json& value, PropertyList::Format format) {
  PlistPtr root(value.is_null() ? plist_new_dict() : fromJson(value));
  char* buffer = nullptr;
  uint32_t length = 0;
  if (format == PropertyList::Format::Binary)
    plist_to_bin(root.get(), &buffer, &length);
  else
    plist_to_xml(root.get(), &buffer, &length);
  std::string out(buffer ? buffer : "", buffer ? length : 0);
  if (format == PropertyList::Format::Binary)
    plist_to_bin_free(buffer);
  else
    plist_to_xml_free(buffer);
  return out;
}

}  // namespace

std::optional<nlohmann::json> PropertyList::parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  PlistPtr owner(root);
  // A text may hold U+0000 (a binary list's UTF-16, a raw NUL in XML), which the library keeps
  // in its strings but then aborts the process on when the text is asked for. The XML form
  // writes every text out whole, so a NUL byte there finds such a text without asking for one;
  // the list is damaged.
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  const bool holdsNul = xml && std::memchr(xml, '\0', length) != nullptr;
  plist_to_xml_free(xml);
  if (holdsNul) return std::nullopt;
  return toJson(root);
}

std::string PropertyList::serialize(const nlohmann::json& value, Format format) {
  return serializeValue(value, format);
}

std::string PropertyList::serializeOrdered(const nlohmann::ordered_json& value, Format format) {
  return serializeValue(value, format);
}

std::optional<nlohmann::json> PropertyList::readFile(const std::filesystem::path& path) {
  auto bytes = ns::readFile(path);
  if (!bytes) return std::nullopt;
  return parse(*bytes);
}

bool PropertyList::writeFile(const std::filesystem::path& path, const nlohmann::json& value,
                             Format format) {
  return ns::writeFileAtomically(path, serialize(value, format));
}

bool PropertyList::writeOrderedFile(const std::filesystem::path& path,
                                    const nlohmann::ordered_json& value, Format format) {
  return ns::writeFileAtomically(path, serializeOrdered(value, format));
}

nlohmann::json PropertyList::date(double secondsSince1970) {
  return nlohmann::json{{kDateKey, secondsSince1970}};
}

bool PropertyList::isDate(const nlohmann::json& value) {
  return value.is_object() && value.size() == 1 && value.contains(kDateKey) &&
         value[kDateKey].is_number();
}

double PropertyList::dateSeconds(const nlohmann::json& value) {
  return isDate(value) ? value[kDateKey].get<double>() : 0.0;
}

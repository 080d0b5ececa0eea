// The property-list reader (XML and binary) on any bytes: it refuses or gives a value, and a
// value it gives survives being written as XML (the form the app's own files take) and read back,
// dates to the second.
#include <cmath>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/PropertyList.h"

namespace {

// Equal, but for dates, which the XML form keeps to the whole second, and reals that are not
// numbers.
bool sameValue(const nlohmann::json& a, const nlohmann::json& b) {
  if (PropertyList::isDate(a) && PropertyList::isDate(b))
    return std::fabs(PropertyList::dateSeconds(a) - PropertyList::dateSeconds(b)) < 1;
  // A real that is not a number reads back as one, but is equal to nothing.
  if (a.is_number_float() && b.is_number_float() && std::isnan(a.get<double>()))
    return std::isnan(b.get<double>());
  if (a.is_array() != b.is_array() || a.is_object() != b.is_object()) return false;
  if ((a.is_array() || a.is_object()) && a.size() != b.size()) return false;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!sameValue(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !sameValue(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietLog();
  auto value = PropertyList::parse(fuzz::bytes(data, size));
  if (!value) return 0;
  auto again = PropertyList::parse(PropertyList::serialize(*value));
  fuzz::require(again.has_value(), "a value read from a list cannot be read back once written");
  if (!sameValue(*value, *again)) {
    std::fprintf(stderr, "read:  %s\nagain: %s\n", ns::displayJSON(*value).c_str(),
                 ns::displayJSON(*again).c_str());
    fuzz::broken("a value changes when written and read back");
  }
  // The binary form is written by no file of the app's, but must not fail on what was read.
  (void)PropertyList::serialize(*value, PropertyList::Format::Binary);
  return 0;
}

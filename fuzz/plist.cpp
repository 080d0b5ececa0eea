// The property-list reader (XML and binary) on any bytes: it refuses or gives a value, and a
// value it gives survives being written as XML (the form the app's own files take) and read back.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietLog();
  auto value = PropertyList::parse(fuzz::bytes(data, size));
  if (!value) return 0;
  auto again = PropertyList::parse(PropertyList::serialize(*value));
  fuzz::require(again.has_value(), "a value read from a list cannot be read back once written");
  if (*again != *value) {
    std::fprintf(stderr, "read:  %s\nagain: %s\n", ns::displayJSON(*value).c_str(),
                 ns::displayJSON(*again).c_str());
    fuzz::broken("a value changes when written and read back");
  }
  // The binary form is written by no file of the app's, but must not fail on what was read.
  (void)PropertyList::serialize(*value, PropertyList::Format::Binary);
  return 0;
}

/*
 * Finds a key by exact, case-sensitive name in a constant table; the returned pointer stays valid
 * for the whole run.
 */
#include "host/web/PageKeys.h"

namespace {

constexpr PageKey kKeys[] = {
    {"Enter", 13, "\r"}, {"Backspace", 8, ""},   {"Delete", 46, ""},
    {"Tab", 9, ""},      {"Escape", 27, ""},     {"ArrowLeft", 37, ""},
    {"ArrowUp", 38, ""}, {"ArrowRight", 39, ""}, {"ArrowDown", 40, ""},
};

}  // namespace

const PageKey* pageKeyNamed(std::string_view name) {
  for (const auto& k : kKeys)
    if (name == k.key) return &k;
  return nullptr;
}

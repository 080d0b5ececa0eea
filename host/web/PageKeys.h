#pragma once
// The keys the console can press on the page, by the names the browser gives them. Apart from the
// input itself so that the console's parser can check a name without the browser.
#include <string_view>

struct PageKey {
  const char* key;
  int keyCode;
  const char* text;  // what the key types, for the keys that type something
};

// None for a name that is not one of them.
const PageKey* pageKeyNamed(std::string_view name);

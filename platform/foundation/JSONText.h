#pragma once
// JSON written as text, for the few writers whose messages are large (a picture's bytes in
// base64): through a tree they would be copied into it and scanned byte by byte again on the way
// out. The rest of the code builds trees.
#include <string>
#include <string_view>

namespace ns {

// The base64 of `bytes` appended to `out`, encoded in place after one resize.
void appendBase64(std::string& out, std::string_view bytes);
// `text` appended as a quoted JSON string: quotes, backslashes and control characters escaped,
// and each byte that is not part of well-formed UTF-8 written as U+FFFD, so that any bytes make
// a valid text.
void appendJSONString(std::string& out, std::string_view text);

}  // namespace ns

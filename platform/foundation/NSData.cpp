/*
 * Builds byte buffers from memory, text or a file, and writes them out or prints them as hex. Each
 * factory fills its own vector and moves it into the new object.
 */
#include "platform/foundation/NSData.h"

#include <cstring>
#include <fstream>

#include "platform/foundation/Files.h"

Ref<NSData> NSData::dataWithBytes(const void* bytes, std::size_t length) {
  std::vector<std::uint8_t> copy(length);
  // An empty input may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (length) std::memcpy(copy.data(), bytes, length);
  return std::make_shared<NSData>(std::move(copy));
}

Ref<NSData> NSData::dataWithString(std::string_view text) {
  return dataWithBytes(text.data(), text.size());
}

Ref<NSData> NSData::dataWithContentsOfFile(const std::string& path, std::size_t maxBytes) {
  auto bytes = ns::readFileBytes(path.c_str(), maxBytes);
  return bytes ? std::make_shared<NSData>(std::move(*bytes)) : nullptr;
}

bool NSData::writeToFileatomically(const std::string& path, bool atomically) const {
  if (atomically) return ns::writeFileAtomically(path, view());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()),
            static_cast<std::streamsize>(bytes_.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the result below.
  out.close();
  return static_cast<bool>(out);
}

// The bytes 01 02 03 04 ff give "<01020304 ff>".
std::string NSData::description() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "<";
  out.reserve(bytes_.size() * 2 + bytes_.size() / 4 + 2);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += hex[bytes_[i] >> 4];
    out += hex[bytes_[i] & 0xF];
  }
  out += '>';
  return out;
}

#pragma once
// The routing cache's answers (a picture's JPEG bytes), kept by the path of the picture's copy on
// disk while that file is unchanged (see FileIdentity). Making an answer decodes the copy and
// encodes it again, which costs milliseconds; the decoded pictures themselves are kept by the
// image loader's memory cache, bounded by their pixels, and a page with more pictures than that
// bound holds would otherwise make every answer anew on every load. The bytes are a tenth of the
// pixels or less, so the same memory keeps many more of them.
//
// An answer stands for the file only: the caller asks here only when a read of the copy would
// go to its file, and keeps only answers that were made from it.
//
// Safe from any thread; answers are made outside the table's lock.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "cache/FileKeyedMemo.h"
#include "platform/foundation/NSData.h"

class AnswerBytesMemo {
 public:
  struct Options {
    std::size_t maxBytes = 32u << 20;
    std::size_t maxEntries = 2048;
    std::chrono::nanoseconds settle = std::chrono::milliseconds(50);
  };
  struct Made {
    Ref<NSData> bytes;
    bool fromFile = false;  // made from the file at the path, so that it may be kept for it
  };
  using Make = std::function<Made()>;

  AnswerBytesMemo();
  explicit AnswerBytesMemo(Options options);
  AnswerBytesMemo(const AnswerBytesMemo&) = delete;
  AnswerBytesMemo& operator=(const AnswerBytesMemo&) = delete;

  // The answer made from the file at `path`: from memory while the file is as it was, otherwise
  // `make()`'s, kept when it was made from the file and the file is there and settled. A null or
  // empty answer is never kept.
  Ref<NSData> answerFor(const std::string& path, const Make& make);
  void clear();

  std::size_t entryCount() const;
  std::size_t byteCount() const;
  std::uint64_t made() const;  // how many answers were made, for tests and measurements

 private:
  const Options options_;
  FileKeyedMemo<Ref<NSData>> table_;
  std::atomic<std::uint64_t> made_{0};
};

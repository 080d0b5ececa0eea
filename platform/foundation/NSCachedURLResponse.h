/*
 * Pairs a response with its body; a null body becomes an empty NSData, so data() is non-null from
 * construction, while response() may be null.
 */
#pragma once
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSURLResponse.h"

class NSCachedURLResponse : public NSObject {
 public:
  NSCachedURLResponse(Ref<NSURLResponse> response, Ref<NSData> data)
      : response_(std::move(response)),
        data_(data ? std::move(data) : std::make_shared<NSData>()) {}
  const Ref<NSURLResponse>& response() const { return response_; }
  const Ref<NSData>& data() const { return data_; }

 private:
  Ref<NSURLResponse> response_;
  Ref<NSData> data_;
};

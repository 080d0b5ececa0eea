#pragma once
// What a finished load answers: a response with its body, or an error (NSURLError.h codes).
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURLResponse.h"

struct URLLoadResult {
  Ref<NSURLResponse> response;  // an NSHTTPURLResponse for http(s)
  Ref<NSData> data;
  Ref<NSError> error;  // set when the transfer failed; then response may be none
};

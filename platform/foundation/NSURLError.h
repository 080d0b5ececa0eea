#pragma once
// The codes of NSURLErrorDomain that this platform reports: the loader's transfers, the web
// view's failed loads and the image loader's downloads all speak these, so a caller compares
// against a name and never against a bare number.
#include <string>

#include "platform/foundation/NSError.h"

enum NSURLErrorCode : long {
  NSURLErrorUnknown = -1,
  NSURLErrorCancelled = -999,
  NSURLErrorBadURL = -1000,
  NSURLErrorTimedOut = -1001,
  NSURLErrorUnsupportedURL = -1002,
  NSURLErrorCannotFindHost = -1003,
  NSURLErrorCannotConnectToHost = -1004,
  NSURLErrorNetworkConnectionLost = -1005,
  NSURLErrorHTTPTooManyRedirects = -1007,
  NSURLErrorNotConnectedToInternet = -1009,
  NSURLErrorRedirectToNonExistentLocation = -1010,
  NSURLErrorCannotParseResponse = -1017,
  // A redirect the caller refused (the HTTP client's https to http, say).
  NSURLErrorAppTransportSecurityRequiresSecureConnection = -1022,
  NSURLErrorFileDoesNotExist = -1100,
  NSURLErrorDataLengthExceedsMaximum = -1103,
  NSURLErrorSecureConnectionFailed = -1200,
};

inline Ref<NSError> NSURLErrorWithCode(NSURLErrorCode code, std::string description) {
  return NSError::errorWithDomain(NSURLErrorDomain, code, std::move(description));
}

/*
 * Describes what a load answered with, apart from the body; the values are fixed at construction,
 * and the references handed out last only as long as the response object.
 */
#pragma once
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/NSURL.h"

// Optional texts keep "not given" apart from "empty". Code that holds this base type finds out
// whether it has an HTTP response by a dynamic cast, as the URL cache does.
class NSURLResponse : public NSObject {
 public:
  NSURLResponse(Ref<NSURL> url, std::optional<std::string> mimeType,
                long long expectedContentLength, std::optional<std::string> textEncodingName)
      : url_(std::move(url)),
        mime_(std::move(mimeType)),
        length_(expectedContentLength),
        encoding_(std::move(textEncodingName)) {}

  const Ref<NSURL>& URL() const { return url_; }
  const std::optional<std::string>& MIMEType() const { return mime_; }
  long long expectedContentLength() const { return length_; }
  const std::optional<std::string>& textEncodingName() const { return encoding_; }

 private:
  Ref<NSURL> url_;
  std::optional<std::string> mime_;
  // Signed, so that it can carry the -1 that the cache uses when a stored length cannot be read.
  long long length_;
  std::optional<std::string> encoding_;
};

class NSHTTPURLResponse : public NSURLResponse {
 public:
  // Stores the header map as given: whoever builds the response must lower-case the names first,
  // or lookups by lower-case name will miss them.
  NSHTTPURLResponse(Ref<NSURL> url, int statusCode, std::map<std::string, std::string> headers,
                    std::optional<std::string> mimeType, long long expectedContentLength,
                    std::optional<std::string> textEncodingName)
      : NSURLResponse(std::move(url), std::move(mimeType), expectedContentLength,
                      std::move(textEncodingName)),
        status_(statusCode),
        headers_(std::move(headers)) {}
  int statusCode() const { return status_; }
  // Header names lower-cased.
  const std::map<std::string, std::string>& allHeaderFields() const { return headers_; }

 private:
  int status_;
  std::map<std::string, std::string> headers_;
};

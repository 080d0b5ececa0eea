/*
 * Carries an error as a domain, a numeric code and a readable text, all fixed at construction.
 */
#pragma once
#include <string>

#include "platform/foundation/NSObject.h"

class NSError : public NSObject {
 public:
  NSError(std::string domain, long code, std::string localizedDescription)
      : domain_(std::move(domain)),
        code_(code),
        localizedDescription_(std::move(localizedDescription)) {}
  static Ref<NSError> errorWithDomain(std::string domain, long code, std::string description) {
    return std::make_shared<NSError>(std::move(domain), code, std::move(description));
  }
  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  const std::string& localizedDescription() const { return localizedDescription_; }
  /* Domain "D", code -5 and text "lost" give: Error Domain=D Code=-5 "lost". Quotes inside the
     text are not escaped. */
  std::string description() const override {
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
           localizedDescription_ + "\"";
  }

 private:
  std::string domain_;
  long code_;
  std::string localizedDescription_;
};

/* Being inline, this is one object shared by every source file that includes the header. */
inline const std::string NSURLErrorDomain = "NSURLErrorDomain";

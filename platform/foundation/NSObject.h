#pragma once
// The root of the reference-counted object model: every platform and app object that is shared,
// posted in a broadcast or formatted with "%@" derives from NSObject and lives in a shared_ptr.
#include <memory>
#include <string>

class NSObject : public std::enable_shared_from_this<NSObject> {
 public:
  virtual ~NSObject() = default;
  // The "%@" text form of the object.
  virtual std::string description() const;

  template <class T>
  std::shared_ptr<T> self() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
};

template <class T>
using Ref = std::shared_ptr<T>;
template <class T>
using WeakRef = std::weak_ptr<T>;

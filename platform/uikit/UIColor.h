/*
 * An immutable colour of red, green, blue and alpha, kept as given without clamping.
 */
#pragma once
#include "platform/foundation/NSObject.h"

class UIColor : public NSObject {
 public:
  UIColor(double r, double g, double b, double a) : r_(r), g_(g), b_(b), a_(a) {}
  static Ref<UIColor> whiteColor() { return std::make_shared<UIColor>(1, 1, 1, 1); }
  static Ref<UIColor> blackColor() { return std::make_shared<UIColor>(0, 0, 0, 1); }
  static Ref<UIColor> clearColor() { return std::make_shared<UIColor>(0, 0, 0, 0); }
  double red() const { return r_; }
  double green() const { return g_; }
  double blue() const { return b_; }
  double alpha() const { return a_; }
  /* Compares exactly, alpha included: clear (0, 0, 0, 0) and black (0, 0, 0, 1) differ. */
  bool operator==(const UIColor& o) const {
    return r_ == o.r_ && g_ == o.g_ && b_ == o.b_ && a_ == o.a_;
  }
  std::string description() const override;

 private:
  double r_, g_, b_, a_;
};

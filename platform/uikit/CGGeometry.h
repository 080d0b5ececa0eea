/*
 * Plain geometry values in doubles, zero by default; rectangles compare exactly, with no
 * tolerance, so a tiny rounding difference makes them unequal.
 */
#pragma once

struct CGPoint {
  double x = 0, y = 0;
};
struct CGSize {
  double width = 0, height = 0;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
  bool operator==(const CGRect& o) const {
    return origin.x == o.origin.x && origin.y == o.origin.y && size.width == o.size.width &&
           size.height == o.size.height;
  }
};
inline CGRect CGRectMake(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

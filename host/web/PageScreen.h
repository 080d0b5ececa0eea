#pragma once
// The screen the page is laid out for: the phone's size and scale, its user agent and how it is
// turned. Every engine emulates it on the page; the sides and the console change it.
#include <string>

struct PageScreen {
  double width = 375, height = 667, scale = 2;
  std::string userAgent;
  // How the screen is turned, as the page's screen.orientation tells it.
  std::string orientationType = "portraitPrimary";
  int orientationAngle = 0;
  // The page takes the window's size (and follows it when the window is resized) instead of
  // the phone's; the user agent and touch stay the phone's.
  bool followWindow = false;
};

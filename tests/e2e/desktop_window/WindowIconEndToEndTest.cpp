// The app's window carries the bundle's icon, not the browser's, and keeps it; a bundle whose
// icon is bad still gets its window, and says why in one log line.
#include <cstdint>
#include <functional>

#include "DesktopWindowFixture.h"

// After the test framework: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace desktop_e2e {
namespace {

// What tells the app's log line about its icon.
const std::string kIconRefused = "desktop: the window keeps the browser's icon: ";

// The window's _NET_WM_ICON as xprop reads it: the width, the height, then one ARGB value a
// pixel; empty when the window has none.
std::vector<std::uint32_t> windowIcon(const VirtualDisplay& desktop, const std::string& window) {
  auto r = desktop.run({"xprop", "-len", "16777216", "-id", window, "-notype", "-f", "_NET_WM_ICON",
                        "32c", " = $0+\n", "_NET_WM_ICON"});
  std::vector<std::uint32_t> values;
  auto eq = r.out.find(" = ");
  if (!r.ok() || eq == std::string::npos) return values;
  std::istringstream in(r.out.substr(eq + 3));
  std::string item;
  while (std::getline(in, item, ',')) {
    try {
      values.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    } catch (const std::exception&) {
      return {};
    }
  }
  return values;
}

// Polls until the window's icon has the size given (or a loaded machine's wait has passed); the
// icon last read.
std::vector<std::uint32_t> waitForIconOfSize(const VirtualDisplay& desktop,
                                             const std::string& window, unsigned width,
                                             unsigned height) {
  const auto deadline = std::chrono::steady_clock::now() + kLoadedMachineWait;
  std::vector<std::uint32_t> icon = windowIcon(desktop, window);
  while (!(icon.size() >= 2 && icon[0] == width && icon[1] == height) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    icon = windowIcon(desktop, window);
  }
  return icon;
}

// A PNG's size and one pixel as ARGB, read by ImageMagick: a decoder other than the app's.
std::pair<unsigned, unsigned> pngSize(const VirtualDisplay& desktop, const fs::path& png) {
  auto r = desktop.run({"identify", "-format", "%w %h", png.string()});
  std::istringstream in(r.out);
  unsigned width = 0, height = 0;
  in >> width >> height;
  return {width, height};
}

std::uint32_t pngPixel(const VirtualDisplay& desktop, const fs::path& png, unsigned x, unsigned y) {
  auto r = desktop.run({"convert", png.string(), "-crop",
                        "1x1+" + std::to_string(x) + "+" + std::to_string(y), "+repage", "-depth",
                        "8", "txt:-"});
  std::smatch m;
  // "0,0: (r,g,b,a)  #RRGGBBAA  ..."; an opaque image may leave the alpha out.
  if (!std::regex_search(r.out, m, std::regex("#([0-9A-Fa-f]{6})([0-9A-Fa-f]{2})?\\b")))
    return 0x12345678;  // matches no icon pixel below: the comparison fails
  std::uint32_t rgb = std::stoul(m[1].str(), nullptr, 16);
  std::uint32_t alpha = m[2].matched ? std::stoul(m[2].str(), nullptr, 16) : 0xff;
  return alpha << 24 | rgb;
}

// Another client (the browser, say) putting an icon of its own on the window; and how many times
// the property changes while a connection listens.
class IconWatcher {
 public:
  IconWatcher(const std::string& display, const std::string& window)
      : display_(XOpenDisplay(display.c_str())), window_(std::stoul(window)) {
    if (!display_) return;
    icon_ = XInternAtom(display_, "_NET_WM_ICON", False);
    XSelectInput(display_, window_, PropertyChangeMask);
    XSync(display_, False);
  }
  ~IconWatcher() {
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }

  void putForeignIcon() {
    const unsigned long red = 0xffff0000UL;
    std::vector<unsigned long> icon{2, 2, red, red, red, red};
    XChangeProperty(display_, window_, icon_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icon.data()),
                    static_cast<int>(icon.size()));
    XSync(display_, False);
  }

  // The changes of _NET_WM_ICON reported since the last call, waiting `quiet` for more.
  int changes(std::chrono::milliseconds quiet) {
    int count = 0;
    auto end = std::chrono::steady_clock::now() + quiet;
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == icon_) ++count;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count;
  }

 private:
  Display* display_;
  Window window_;
  Atom icon_ = 0;
};

TEST_F(DesktopWindowEndToEnd, TheWindowCarriesTheBundlesIconAndGetsItBackWhenReplaced) {
  auto window = startPrimary();
  ASSERT_FALSE(window.empty());
  const fs::path png = bundle_ / "Icon.png";
  const auto size = pngSize(desktop_, png);
  const unsigned width = size.first, height = size.second;
  ASSERT_GT(width, 8u);
  ASSERT_GT(height, 8u);

  // Points spread over the icon: its transparent corners, its edge, its middle.
  const std::pair<unsigned, unsigned> points[] = {{0, 0},
                                                  {width / 2, height / 2},
                                                  {width / 4, height * 3 / 4},
                                                  {width / 3, height / 4},
                                                  {width - 1, height - 1}};
  auto expectTheBundlesIcon = [&](const std::vector<std::uint32_t>& icon) {
    ASSERT_EQ(icon.size(), 2 + std::size_t{width} * height);
    for (auto [x, y] : points) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(icon[2 + std::size_t{y} * width + x], pngPixel(desktop_, png, x, y));
    }
  };
  {
    SCOPED_TRACE("once the window is there");
    expectTheBundlesIcon(waitForIconOfSize(desktop_, window, width, height));
  }

  IconWatcher watcher(desktop_.display(), window);
  ASSERT_TRUE(watcher.ready());
  watcher.putForeignIcon();
  {
    SCOPED_TRACE("after another client replaced it");
    expectTheBundlesIcon(waitForIconOfSize(desktop_, window, width, height));
  }
  // The foreign write and the one that undid it; the app's own write does not set it off again.
  EXPECT_EQ(watcher.changes(std::chrono::milliseconds(1500)), 2);
  EXPECT_FALSE(waitForLogContaining(kIconRefused, std::chrono::milliseconds(1)));
}

TEST_F(DesktopWindowEndToEnd, ABundleWithABadIconStillOpensItsWindowAndSaysWhyOnce) {
  const fs::path png = bundle_ / "Icon.png";
  const std::string original = [&] {
    std::ifstream in(png, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  ASSERT_GT(original.size(), 1000u);
  auto nameTheIcon = [&](const std::string& name) {
    std::ifstream in(bundle_ / "Info.plist");
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream(bundle_ / "Info.plist") << std::regex_replace(
        text.str(), std::regex("<dict>"),
        "<dict>\n\t<key>CFBundleIconFile</key>\n\t<string>" + name + "</string>",
        std::regex_constants::format_first_only);
  };

  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string logged;
  } cases[] = {
      {"not an image", [&] { std::ofstream(png, std::ios::binary) << "not an image at all"; },
       "the icon Icon.png: not a PNG that decodes"},
      {"cut short",
       [&] { std::ofstream(png, std::ios::binary) << original.substr(0, original.size() / 2); },
       "the icon Icon.png: not a PNG that decodes"},
      {"larger than a window icon",
       [&] {
         ASSERT_TRUE(
             desktop_.run({"convert", "-size", "1100x4", "xc:red", "PNG32:" + png.string()}).ok());
       },
       "the icon Icon.png: an image of 1100x4 pixels, more than 1024 a side"},
      {"named outside the bundle",
       [&] {
         std::ofstream(root_ / "Icon.png", std::ios::binary) << original;
         std::ofstream(png, std::ios::binary) << original;
         nameTheIcon("../Icon.png");
       },
       "the icon's name is not a file in the bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    auto window = startPrimary();
    EXPECT_FALSE(window.empty());
    EXPECT_TRUE(waitForLogContaining(kIconRefused + c.logged));
    int lines = 0;
    for (const auto& line : host_->lines())
      if (line.value("event", "") == "log" &&
          line.value("text", "").find(kIconRefused) != std::string::npos)
        ++lines;
    EXPECT_EQ(lines, 1);
    host_.reset();
  }
}

}  // namespace
}  // namespace desktop_e2e

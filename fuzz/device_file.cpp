// The device file reader on any file contents: the file is loaded (or set aside), the record is
// taken from whatever it holds, and a record once read reads back the same from its own JSON.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/uikit/DeviceFile.h"
#include "platform/uikit/DeviceRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietLog();
  static const auto path = fuzz::scratchFolder("device") / "device.json";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fuzz::require(fd >= 0 && ::write(fd, data, size) == static_cast<ssize_t>(size),
                  "the harness cannot write its file");
    ::close(fd);
  }
  DeviceFile file(path);
  auto contents = file.load();
  fuzz::require(contents.is_object(), "the loaded contents are not an object");
  const double now = 1.7e9;
  auto record = DeviceRecord::fromJSON(contents, now);
  auto json = record.toJSON();
  fuzz::require(DeviceRecord::fromJSON(json, now).toJSON() == json,
                "a record read from a file does not read back the same");
  // What the record holds goes to the console's state and back to the file.
  (void)ns::displayJSON(json, 2);
  return 0;
}

#pragma once
// Where the console's `screenshot PATH` goes, and the write itself. A relative PATH is taken
// under the device folder's Screenshots/, not the host's working directory (which a person who
// typed `make run` never thinks of); the device's own Screenshots/ is made when missing, but no
// other folder is: a mistyped folder is an error, not a new folder somewhere. A write that fails
// says why, in the system's words.
//
// Who asks decides where the file may go. The console on standard input is the person at the
// machine, whose absolute PATH goes where it says. A panel (any page that reached the panel's
// port with its token) and a flow file (whoever wrote it) are not: their PATH stays under
// Screenshots/ (no absolute path, no ".." component, no symbolic link on the way), else the
// host's user's files would be theirs to overwrite with a PNG.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"

class ScreenshotFile {
 public:
  enum class Asker {
    Person,  // the console on standard input
    Script,  // a panel, or a flow's device
  };
  static std::filesystem::path folder(const std::filesystem::path& deviceFolder);
  // The file that `path` names for a device, or why there is none to write.
  static Result<std::filesystem::path> resolve(const std::string& path,
                                               const std::filesystem::path& deviceFolder,
                                               Asker asker = Asker::Person);
  // Writes the bytes whole (a new file renamed into place, so a reader never sees half a
  // picture); else the one-line reason.
  static std::optional<std::string> write(const std::filesystem::path& file,
                                          std::string_view bytes);
};

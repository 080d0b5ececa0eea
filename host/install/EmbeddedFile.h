#pragma once
// A file built into the program (cmake/EmbedFiles.cmake): its path under the folder it is written
// to, and its bytes.
#include <string_view>
#include <vector>

struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

// The new bundle's files (`corvel --new`): host/install/template/ and the demo's www/shell.js.
const std::vector<EmbeddedFile>& bundleTemplateFiles();

# Writes a C++ source that holds files' bytes (cmake -P, at build time):
#   -DOUT=file.cpp -DFUNCTION=name -DFILES="name=path|name=path|..."
# The source defines `const std::vector<EmbeddedFile>& FUNCTION()` (host/install/EmbeddedFile.h),
# each file under its name, in the order given.
set(arrays "")
set(entries "")
set(n 0)
string(REPLACE "|" ";" pairs "${FILES}")
foreach(pair IN LISTS pairs)
  string(FIND "${pair}" "=" at)
  string(SUBSTRING "${pair}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${pair}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file${n}[] = {${bytes}0};\n")
  file(SIZE "${path}" size)
  string(APPEND entries "      {\"${name}\", std::string_view(reinterpret_cast<const char*>(file${n}), ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Written by cmake/EmbedFiles.cmake; do not edit.
#include \"host/install/EmbeddedFile.h\"

namespace {
${arrays}}  // namespace

const std::vector<EmbeddedFile>& ${FUNCTION}() {
  static const std::vector<EmbeddedFile> files = {
${entries}  };
  return files;
}
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")

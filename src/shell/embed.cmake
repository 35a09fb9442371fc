cmake_minimum_required(VERSION 3.25)
# Writes OUTPUT, a C++ source that holds every file under DIR as an Asset
# of orvanta::shell::Frontend(). Run as: cmake -DDIR=... -DOUTPUT=... -P embed.cmake
file(GLOB_RECURSE files RELATIVE "${DIR}" "${DIR}/*")
list(SORT files)
set(arrays "")
set(table "")
set(i 0)
foreach(name ${files})
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR size "${len} / 2")
  # Character literals keep the arrays constant data; a final 0 keeps an
  # empty file's array legal.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "constexpr char f${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(f${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
if(i EQUAL 0)
  set(body "Assets Frontend() { return {}; }\n")
else()
  set(body "constexpr Asset kFiles[] = {\n${table}};\n\n}  // namespace\n\nAssets Frontend() { return kFiles; }\n")
  set(arrays "namespace {\n\n${arrays}\n")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}.tmp" CONTENT "// Generated from frontend/dist at build time; do not edit.
#include \"shell/frontend.hpp\"

namespace orvanta::shell {

@arrays@@body@
}  // namespace orvanta::shell
" @ONLY)
# Unchanged output keeps its time stamp, so nothing rebuilds.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

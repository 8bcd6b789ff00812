# Writes a C++ source file that carries files as byte arrays and a lookup function by number.
#   cmake -DOUTPUT=<file.cpp> -DFUNCTION=<name> -DENTRIES="<id>=<path>|<id>=<path>..." -P embed.cmake
# The function has the C signature `const unsigned char* NAME(int id, std::size_t* size)` and answers
# null (size 0) for an unknown id.
if(NOT OUTPUT OR NOT FUNCTION OR NOT ENTRIES)
  message(FATAL_ERROR "embed.cmake needs OUTPUT, FUNCTION and ENTRIES")
endif()

set(arrays "")
set(cases "")
string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} id)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${entry}" ${start} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR byteCount "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
  get_filename_component(name "${path}" NAME)
  string(APPEND arrays "// ${name}\nconst unsigned char kData${id}[${byteCount}] = {\n${bytes}\n};\n\n")
  string(APPEND cases "    case ${id}:\n        *size = sizeof kData${id};\n        return kData${id};\n")
endforeach()

set(text "// Generated at build time; do not edit.\n#include <cstddef>\n\nnamespace {\n\n${arrays}}  // namespace\n\n")
string(APPEND text "extern \"C\" const unsigned char* ${FUNCTION}(int id, std::size_t* size) {\n    switch (id) {\n${cases}    default:\n        *size = 0;\n        return nullptr;\n    }\n}\n")

# Rewrite only on change, so that what depends on it is not rebuilt needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")

# cmake -DOUT=<header> -DPRODUCT=<text> -DBUILD_NUMBER=<digit> -P ZelkVersionWrite.cmake
# Writes the version header; leaves the file alone when its text is unchanged.
# -DPRINT=ON also prints the text.
string(TIMESTAMP date "%Y, %m, %d" UTC)
set(text "// Generated at build time; do not edit.\n#pragma once\n")
string(APPEND text "#define ZELK_PRODUCT_VERSION_TEXT \"${PRODUCT}\"\n")
string(APPEND text "#define ZELK_FILE_VERSION_TEXT \"${date}, ${BUILD_NUMBER}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
if(PRINT)
  message(STATUS "${text}")
endif()

# The library's two version texts. The product version comes from the project
# version; the file version is the build date and a one-digit build number. The
# header is rewritten on every build (and only touched when its text changes),
# so the date is the build's; SOURCE_DATE_EPOCH fixes it for reproducible builds.
set(ZELK_BUILD_NUMBER 0 CACHE STRING "Fourth number of the file version (one digit)")
if(NOT ZELK_BUILD_NUMBER MATCHES "^[0-9]$")
  message(FATAL_ERROR "ZELK_BUILD_NUMBER must be one digit, not '${ZELK_BUILD_NUMBER}'")
endif()
if(PROJECT_VERSION_TWEAK STREQUAL "")
  set(_zelk_tweak 0)
else()
  set(_zelk_tweak ${PROJECT_VERSION_TWEAK})
endif()
set(ZELK_PRODUCT_VERSION
    "${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, ${_zelk_tweak}")
string(LENGTH "${ZELK_PRODUCT_VERSION}" _zelk_len)
if(_zelk_len GREATER 15)
  message(FATAL_ERROR "product version '${ZELK_PRODUCT_VERSION}' is longer than 15 characters")
endif()

set(ZELK_VERSION_HEADER ${PROJECT_BINARY_DIR}/generated/zelkversion.h)
set(ZELK_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZelkVersionWrite.cmake)
add_custom_target(zelk_version_header
  COMMAND ${CMAKE_COMMAND} -DOUT=${ZELK_VERSION_HEADER} "-DPRODUCT=${ZELK_PRODUCT_VERSION}"
          -DBUILD_NUMBER=${ZELK_BUILD_NUMBER} -P ${ZELK_VERSION_SCRIPT}
  BYPRODUCTS ${ZELK_VERSION_HEADER}
  COMMENT "Version texts"
  VERBATIM)

find_package(GTest REQUIRED)
include(GoogleTest)

# zelk_add_gtest(<name> LABEL <label> SOURCES <files...> [LIBS <libs...>] [ENV "K=V;K=V"])
# One executable; each test is discovered and run in a process of its own.
function(zelk_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zelk_test_support ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    ZELK_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    ZELK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  zelk_warnings(${name})
  # The environment goes in through `env` as the test launcher: a list in the
  # ENVIRONMENT property does not survive gtest_discover_tests.
  set(env "ASAN_OPTIONS=detect_leaks=1" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  if(ARG_ENV)
    list(APPEND env ${ARG_ENV})
  endif()
  find_program(ZELK_ENV_TOOL env REQUIRED)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ZELK_ENV_TOOL};${env}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABEL}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# cmake <install_test.cmake's definitions but BUILD_DIR> -DSOURCE_DIR=... -DSANITIZE=ON|OFF
#       -DCONSUMER_TEST=.../install_test.cmake -DWORK_DIR=... -P manifest_test.cmake
# A user installs as README.md shows and keeps the manifest, then the tests
# run: the build tree's install_manifest.txt must still list the user's
# install, and the README's uninstall recipe must take away exactly that
# install. Run in a build tree of the libraries of its own (same sources,
# compilers, build type and sanitizers), so that this test itself never
# touches the manifest of the tree that runs it.
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# readme_block(var marker): the one ```sh block of the README that holds marker.
function(readme_block var marker)
  file(READ ${SOURCE_DIR}/README.md text)
  string(REPLACE ";" "\\;" text "${text}")
  string(REGEX MATCHALL "```sh\n[^`]*```" blocks "${text}")
  set(found)
  foreach(block IN LISTS blocks)
    string(FIND "${block}" "${marker}" at)
    if(at GREATER -1)
      list(APPEND found "${block}")
    endif()
  endforeach()
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "README.md: ${count} sh blocks with \"${marker}\", expected one")
  endif()
  list(GET found 0 block)
  string(REGEX REPLACE "^```sh\n" "" block "${block}")
  string(REGEX REPLACE "```$" "" block "${block}")
  set(${var} "${block}" PARENT_SCOPE)
endfunction()

# run_block(name block): the block as a bash script, with the README's
# placeholders replaced: build/release is the tree, DIR the prefix, and the
# home folder (where the README keeps the manifest's copy) is the work folder.
function(run_block name block)
  string(REPLACE "build/release" "${tree}" block "${block}")
  string(REGEX REPLACE "([ =])DIR([ /\n]|$)" "\\1${prefix}\\2" block "${block}")
  file(WRITE ${WORK_DIR}/${name}.sh "${block}")
  run("README ${name} recipe" ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}
      bash -e -o pipefail ${WORK_DIR}/${name}.sh)
endfunction()

# check_lists_prefix(what): the tree's manifest lists the user's install only.
function(check_lists_prefix what)
  file(STRINGS ${tree}/install_manifest.txt lines)
  list(LENGTH lines count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${what}: ${tree}/install_manifest.txt lists nothing")
  endif()
  foreach(line IN LISTS lines)
    string(FIND "${line}" "${prefix}/" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "${what}: ${tree}/install_manifest.txt lists ${line}, not the install in ${prefix}")
    endif()
  endforeach()
endfunction()

readme_block(install_recipe "cmake --install build/release --prefix DIR")
readme_block(uninstall_recipe "rmdir --ignore-fail-on-non-empty")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(tree ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/user)
string(REPLACE "|" ";" libraries "${LIBRARIES}")
run("configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
    -DZELK_SANITIZE=${SANITIZE} -DZELK_TESTS=OFF)
run("build" ${CMAKE_COMMAND} --build ${tree} --target ${libraries})

# The user's install, and something of theirs that the removal must leave:
# a file in one of the install's folders, and one beside the prefix.
run_block(install "${install_recipe}")
file(WRITE ${prefix}/lib/theirs.txt "not the install's\n")
file(WRITE ${WORK_DIR}/beside.txt "not the install's\n")
check_lists_prefix("after the install")
file(READ ${tree}/install_manifest.txt installed)
file(READ ${WORK_DIR}/zelkcrypt-manifest.txt kept)
if(NOT kept STREQUAL installed)
  message(FATAL_ERROR "the README's copy of the manifest differs from ${tree}/install_manifest.txt")
endif()

# The consumer test, as the test run does it, on this tree.
set(BUILD_DIR ${tree})
set(WORK_DIR ${WORK_DIR}/consumer)
include(${CONSUMER_TEST})
get_filename_component(WORK_DIR ${WORK_DIR} DIRECTORY)
check_lists_prefix("after the consumer test")
file(READ ${tree}/install_manifest.txt after)
if(NOT after STREQUAL installed)
  message(FATAL_ERROR "the consumer test changed ${tree}/install_manifest.txt")
endif()

run_block(uninstall "${uninstall_recipe}")
file(STRINGS ${WORK_DIR}/zelkcrypt-manifest.txt files)
foreach(file IN LISTS files)
  if(EXISTS ${file} OR IS_SYMLINK ${file})
    message(FATAL_ERROR "the README's uninstall recipe left ${file}")
  endif()
endforeach()
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${prefix} ${prefix}/*)
if(NOT left STREQUAL "lib;lib/theirs.txt")
  message(FATAL_ERROR "after the README's uninstall recipe, ${prefix} holds: ${left}\n"
          "expected only lib/theirs.txt (and its folder)")
endif()
if(NOT EXISTS ${WORK_DIR}/beside.txt)
  message(FATAL_ERROR "the README's uninstall recipe removed a file beside the prefix")
endif()

file(REMOVE_RECURSE ${WORK_DIR})

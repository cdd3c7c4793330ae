# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DLIBDIR=... -DMAJOR=...
#       -DLIBRARIES=a|b|... -DCOMPONENT=... -DGENERATOR=... -DCXX=... -DBUILD_TYPE=...
#       -DCXX_FLAGS=... -DLINK_FLAGS=... -DOBJDUMP=... -DPKG_CONFIG=... -DCC=...
#       -DDATA_DIR=... -DPRODUCT_VERSION=... -P install_test.cmake
# Installs BUILD_DIR into a fresh prefix, checks the libraries' SONAMEs, then
# builds and runs the consumers through find_package and through pkg-config:
# the C++ host, and the C host (as C99 and C11) on the fixtures of DATA_DIR.
# The build tree's install_manifest.txt, the list a user removes an install
# by, is left as it was: the install here is of COMPONENT, which writes a
# manifest of its own, and that one is put back as it was too.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" LIBRARIES "${LIBRARIES}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The consumer must have loaded the installed copy, not the build tree's.
function(check_consumer name output)
  message(STATUS "${name}:\n${output}")
  if(NOT output MATCHES "library: ${PREFIX}/${LIBDIR}/libzelkcrypt\\.so\\.${MAJOR}\n")
    message(FATAL_ERROR "${name} did not load libzelkcrypt from ${PREFIX}/${LIBDIR}")
  endif()
endfunction()

# run_c_consumer(name command...): the C host, in a scratch folder of its own
# under WORK_DIR.
function(run_c_consumer name)
  string(MAKE_C_IDENTIFIER "${name}" scratch)
  set(scratch ${WORK_DIR}/${scratch})
  file(MAKE_DIRECTORY ${scratch})
  run("${name}" ${ARGN} ${DATA_DIR} ${scratch} "${PRODUCT_VERSION}")
  check_consumer("${name}" "${run_output}")
endfunction()

set(PREFIX ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# read_state(file var): the file's text in var, or "(none)" when there is no file.
function(read_state file var)
  if(EXISTS ${file})
    file(READ ${file} text)
    set(${var} "file:${text}" PARENT_SCOPE)
  else()
    set(${var} "(none)" PARENT_SCOPE)
  endif()
endfunction()

set(user_manifest ${BUILD_DIR}/install_manifest.txt)
set(own_manifest ${BUILD_DIR}/install_manifest_${COMPONENT}.txt)
read_state(${user_manifest} user_manifest_before)
read_state(${own_manifest} own_manifest_before)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component ${COMPONENT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(own_manifest_before STREQUAL "(none)")
  file(REMOVE ${own_manifest})
else()
  string(SUBSTRING "${own_manifest_before}" 5 -1 text)
  file(WRITE ${own_manifest} "${text}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()

foreach(lib IN LISTS LIBRARIES)
  set(file ${PREFIX}/${LIBDIR}/lib${lib}.so.${MAJOR})
  if(NOT EXISTS ${file} OR NOT EXISTS ${PREFIX}/${LIBDIR}/lib${lib}.so)
    message(FATAL_ERROR "lib${lib}.so and lib${lib}.so.${MAJOR} are not installed in ${PREFIX}/${LIBDIR}")
  endif()
  if(NOT IS_DIRECTORY ${PREFIX}/include/${lib})
    message(FATAL_ERROR "headers of ${lib} are not installed in ${PREFIX}/include/${lib}")
  endif()
  run("objdump ${lib}" ${OBJDUMP} -p ${file})
  if(NOT run_output MATCHES "SONAME +lib${lib}\\.so\\.${MAJOR}\n")
    message(FATAL_ERROR "lib${lib} has no SONAME lib${lib}.so.${MAJOR}:\n${run_output}")
  endif()
endforeach()

# find_package
run("consumer configure" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_C_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("consumer build" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run("consumer (find_package)" ${WORK_DIR}/cmake/consumer)
check_consumer("consumer (find_package)" "${run_output}")
foreach(standard 99 11)
  run_c_consumer("C${standard} consumer (find_package)" ${WORK_DIR}/cmake/consumer_c${standard})
endforeach()

# pkg-config, as a build without CMake uses it
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
run("pkg-config" ${PKG_CONFIG} --cflags --libs zelkcrypt)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINK_FLAGS}")
run("consumer (pkg-config) build" ${CXX} -std=c++17 ${cxx_flags} ${CONSUMER_DIR}/main.cpp ${pc_flags}
    -o ${WORK_DIR}/consumer_pc)
run("consumer (pkg-config)" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR} ${WORK_DIR}/consumer_pc)
check_consumer("consumer (pkg-config)" "${run_output}")
run("C consumer (pkg-config) build" ${CC} -std=c99 -pedantic -Wall -Wextra -Werror ${cxx_flags}
    ${CONSUMER_DIR}/main.c ${pc_flags} -o ${WORK_DIR}/consumer_c_pc)
run_c_consumer("C consumer (pkg-config)"
  ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR} ${WORK_DIR}/consumer_c_pc)

read_state(${user_manifest} user_manifest_after)
if(NOT user_manifest_after STREQUAL user_manifest_before)
  message(FATAL_ERROR "the consumer test changed ${user_manifest}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})

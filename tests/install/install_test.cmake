# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DLIBDIR=... -DMAJOR=...
#       -DLIBRARIES=... -DGENERATOR=... -DCXX=... -DBUILD_TYPE=... -DCXX_FLAGS=...
#       -DLINK_FLAGS=... -DOBJDUMP=... -DPKG_CONFIG=... -DCC=... -DDATA_DIR=...
#       -DPRODUCT_VERSION=... -P install_test.cmake
# Installs BUILD_DIR into a fresh prefix, checks the libraries' SONAMEs, then
# builds and runs the consumers through find_package and through pkg-config:
# the C++ host, and the C host (as C99 and C11) on the fixtures of DATA_DIR.
cmake_minimum_required(VERSION 3.25)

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

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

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

file(REMOVE_RECURSE ${WORK_DIR})

# Configures the source tree as on a machine without GoogleTest, libpng and
# Google Benchmark (their find_package calls disabled), checks that the
# configure names the Debian package of each thing it leaves out, and builds
# the programs that need none of them.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -DGENERATOR=... -P without_optional_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Debug
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}${err}")
endif()
foreach(package libgtest-dev libpng-dev libbenchmark-dev)
  string(FIND "${out}" "${package}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the configure does not name ${package}:\n${out}")
  endif()
endforeach()

# The programs of the chain; the visibility tool joins them where it exists.
set(targets kilnar glowen)
if(EXISTS "${SOURCE_DIR}/vis")
  list(APPEND targets scryer)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}" --parallel 2 --target ${targets}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building ${targets} failed:\n${out}${err}")
endif()
foreach(program ${targets})
  if(NOT EXISTS "${WORK_DIR}/${program}")
    message(FATAL_ERROR "${program} was not built")
  endif()
endforeach()
foreach(program kilnar glowen)
  execute_process(COMMAND "${WORK_DIR}/${program}" -version RESULT_VARIABLE status OUTPUT_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} -version: status ${status}: ${out}")
  endif()
endforeach()
if(EXISTS "${WORK_DIR}/bspview" OR EXISTS "${WORK_DIR}/tests")
  message(FATAL_ERROR "bspview or the tests were configured although their packages were hidden")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "built without the optional packages: ${targets}")

# Configures and builds the source tree, with warnings as errors, as on
# machines that lack some of the optional packages: each one hidden alone,
# and all of them at once. GoogleTest, libpng and Google Benchmark are hidden
# by disabling their find_package calls, the ray tracing library of the
# benchmarks by MORVA_RAY_LIBRARY=OFF, so the check does not depend on what
# this machine happens to have installed. Each configure must name the
# Debian package of what it leaves out, and must not configure what needs it.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -DGENERATOR=... [-DONLY=name]
#         -P optional_packages_test.cmake
# Warnings are errors in every configuration below, whatever the caller's
# environment says.
unset(ENV{MORVA_WERROR})
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
if(jobs LESS 1)
  set(jobs 2)
endif()

set(hide_gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
set(hide_png -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON)
set(hide_benchmark -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
set(hide_ray -DMORVA_RAY_LIBRARY=OFF)

# name | what is hidden | Debian packages the configure must name | targets
# the configure must leave out
set(configurations none ray gtest png benchmark)
set(none_hide ${hide_gtest} ${hide_png} ${hide_benchmark} ${hide_ray})
set(none_names libgtest-dev libpng-dev libbenchmark-dev)
set(none_absent bspview test_common bench_trace)
set(ray_hide ${hide_ray})
set(ray_names libembree-dev)
set(ray_absent)
# Without the ray library the benchmark of the traces is still built, with
# the code that exists only for that library left out.
if(HAVE_BENCHMARK)
  set(ray_present bench_trace)
endif()
set(gtest_hide ${hide_gtest})
set(gtest_names libgtest-dev)
set(gtest_absent test_common)
set(png_hide ${hide_png})
set(png_names libpng-dev)
set(png_absent bspview test_view)
set(benchmark_hide ${hide_benchmark})
set(benchmark_names libbenchmark-dev)
set(benchmark_absent bench_trace bench_compiler)
if(ONLY)
  set(configurations ${ONLY})
endif()

foreach(config ${configurations})
  set(dir "${WORK_DIR}/${config}")
  file(REMOVE_RECURSE "${dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}"
            -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVA_WERROR=ON
            ${${config}_hide}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "[${config}] configure failed:\n${out}${err}")
  endif()
  foreach(package ${${config}_names})
    string(FIND "${out}" "${package}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "[${config}] the configure does not name ${package}:\n${out}")
    endif()
  endforeach()
  # The build folder's target list shows what was configured.
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${dir}" --target help
                  RESULT_VARIABLE status OUTPUT_VARIABLE targets ERROR_VARIABLE err)
  foreach(target ${${config}_absent})
    string(REGEX MATCH "\\.\\.\\. ${target}\n" found "${targets}")
    if(found)
      message(FATAL_ERROR "[${config}] ${target} was configured although its package was hidden")
    endif()
  endforeach()
  foreach(target ${${config}_present})
    string(REGEX MATCH "\\.\\.\\. ${target}\n" found "${targets}")
    if(NOT found)
      message(FATAL_ERROR "[${config}] ${target} was not configured")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${dir}" --parallel ${jobs}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "[${config}] the build with warnings as errors failed:\n${out}${err}")
  endif()
  foreach(program kilnar scryer glowen)
    execute_process(COMMAND "${dir}/${program}" -version RESULT_VARIABLE status OUTPUT_VARIABLE out)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "[${config}] ${program} -version: status ${status}: ${out}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${dir}")
  message(STATUS "[${config}] configured and built with warnings as errors")
endforeach()

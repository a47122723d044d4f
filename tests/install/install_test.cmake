# Installs the build into a fresh prefix (the component "morva", which keeps
# its own manifest, so a real install's manifest is left alone), runs every
# installed program, checks the shared files, then removes it all again with
# tools/uninstall.sh.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DVERSION=... -DPROGRAMS="a;b" -P install_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" --component morva
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

foreach(program ${PROGRAMS})
  set(exe "${PREFIX}/bin/${program}")
  if(NOT EXISTS "${exe}")
    message(FATAL_ERROR "${exe} was not installed")
  endif()
  execute_process(COMMAND "${exe}" -version RESULT_VARIABLE status OUTPUT_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${program} ${VERSION}\n")
    message(FATAL_ERROR "${exe} -version: status ${status}, output '${out}'")
  endif()
endforeach()

foreach(file README.md run-demo.sh morva/base/maps/keep.map docs/keep.png)
  if(NOT EXISTS "${PREFIX}/share/morva/${file}")
    message(FATAL_ERROR "share/morva/${file} was not installed")
  endif()
endforeach()

# The installed programs do real work: an archive and its palette.
execute_process(COMMAND "${PREFIX}/bin/wadtool" "${PREFIX}/t.wad" wall:16x16
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(SIZE "${PREFIX}/palette.lmp" palette_size)
if(NOT status EQUAL 0 OR NOT palette_size EQUAL 768)
  message(FATAL_ERROR "installed wadtool: status ${status}, palette ${palette_size} bytes:\n${out}")
endif()
file(REMOVE "${PREFIX}/t.wad" "${PREFIX}/palette.lmp")

# The installed example job: --help prints its usage; with no folder it runs
# the installed programs (not a build folder) and writes into the working
# directory.
set(demo "${PREFIX}/share/morva/run-demo.sh")
execute_process(COMMAND bash "${demo}" --help RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out MATCHES "run-demo.sh \\[build-dir")
  message(FATAL_ERROR "run-demo.sh --help: status ${status}, output '${out}'")
endif()
file(MAKE_DIRECTORY "${PREFIX}/work")
execute_process(COMMAND bash "${demo}" --no-light --no-vis WORKING_DIRECTORY "${PREFIX}/work"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT EXISTS "${PREFIX}/work/demo/morva/base/maps/keep.bsp")
  message(FATAL_ERROR "installed run-demo.sh without a folder: status ${status}:\n${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}/work")

set(manifest "${BUILD_DIR}/install_manifest_morva.txt")
execute_process(COMMAND sh "${SOURCE_DIR}/tools/uninstall.sh" "${manifest}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "uninstall failed:\n${out}")
endif()
file(GLOB_RECURSE left "${PREFIX}/*")
if(left OR EXISTS "${PREFIX}/share/morva")
  message(FATAL_ERROR "left after uninstall: ${left}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed, ran and uninstalled: ${PROGRAMS}")

# Configures a copy of the source tree that lies below folders named "tests"
# and "bench" (as a checkout at /srv/tests/brevik would): every component
# must still get its sources. Configure only, nothing is built.
#
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P ConfigureUnderTestsFolder.cmake
foreach(var SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

set(copy ${WORK_DIR}/tests/bench/src)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${copy})

# The tree without its build folders (named build*, holding a CMake cache, or
# holding the scratch folder itself) and version-control data.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(entry IN LISTS entries)
  set(path ${SOURCE_DIR}/${entry})
  string(FIND "${WORK_DIR}/" "${path}/" inside)
  if(entry MATCHES "^(build.*|\\.git|\\.cache|\\.ci)$" OR EXISTS ${path}/CMakeCache.txt OR inside EQUAL 0)
    continue()
  endif()
  file(COPY ${path} DESTINATION ${copy})
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${copy}/build -G Ninja -DQZ_BUILD_TESTS=ON
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure under ${copy} failed (${result}):\n${err}")
endif()

# Each component has its library and its tests their program.
file(READ ${copy}/build/build.ninja ninja)
foreach(target libgp.a libdvl2.a libuia.a libvwk.a libupdater_engine.a gp_tests vwk_tests)
  if(NOT ninja MATCHES "${target}")
    message(FATAL_ERROR "configure under ${copy}: no ${target} in the build")
  endif()
endforeach()
# ... and no library takes a test's or a benchmark's source.
if(ninja MATCHES "vwk\\.dir/tests/|gp\\.dir/tests/|vwk\\.dir/bench/")
  message(FATAL_ERROR "configure under ${copy}: a library compiles a test source")
endif()
file(REMOVE_RECURSE ${WORK_DIR})

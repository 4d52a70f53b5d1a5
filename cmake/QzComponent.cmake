# qz_component(<target> DIR <dir> [LINK <targets...>] [EXCLUDE <regex>])
#
# The EXCLUDE regexes, like the tests/ and bench/ filters, match the path
# inside <dir> with a leading "/" (e.g. "/macos/main/").
#
# Every .cpp/.c/.S below <dir> (outside tests/, bench/) becomes part of the
# static library <target>; <dir>/include, when present, is its public include
# folder. Every .cpp in <dir>/tests becomes one test executable <target>_tests,
# registered with CTest. Sources are globbed, so adding a file needs no edit here.
# A component without sources yet makes no target: components that link it
# leave it out until its first source lands.
# qz_tests_wanted(<component> <var>): whether the component's tests are built
# (QZ_BUILD_TESTS, and the component listed in QZ_TEST_COMPONENTS or that list empty).
function(qz_tests_wanted component var)
  set(wanted OFF)
  if(QZ_BUILD_TESTS AND (NOT QZ_TEST_COMPONENTS OR component IN_LIST QZ_TEST_COMPONENTS))
    set(wanted ON)
  endif()
  set(${var} ${wanted} PARENT_SCOPE)
endfunction()

function(qz_component target)
  cmake_parse_arguments(QC "" "DIR;INCLUDE" "LINK;EXCLUDE" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${QC_DIR})
  # The filters see only the path inside the component ("/" and the path
  # below <dir>), never the folders the checkout lies in.
  file(GLOB_RECURSE inner RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c ${dir}/*.S)
  list(TRANSFORM inner PREPEND "/")
  list(FILTER inner EXCLUDE REGEX "/tests/")
  list(FILTER inner EXCLUDE REGEX "/bench/")
  foreach(ex IN LISTS QC_EXCLUDE)
    list(FILTER inner EXCLUDE REGEX "${ex}")
  endforeach()
  list(TRANSFORM inner PREPEND "${dir}" OUTPUT_VARIABLE srcs)
  if(QC_INCLUDE)
    set(inc ${CMAKE_CURRENT_SOURCE_DIR}/${QC_INCLUDE})
  elseif(EXISTS ${dir}/include)
    set(inc ${dir}/include)
  else()
    set(inc ${dir})
  endif()
  if(NOT srcs)
    set_property(GLOBAL APPEND PROPERTY QZ_EMPTY_COMPONENTS ${target})
    return()
  endif()
  get_property(empty GLOBAL PROPERTY QZ_EMPTY_COMPONENTS)
  if(empty AND QC_LINK)
    list(REMOVE_ITEM QC_LINK ${empty})
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${inc} PRIVATE ${dir})
  target_link_libraries(${target} PUBLIC ${QC_LINK} PRIVATE qz_warnings)

  qz_tests_wanted(${target} wanted)
  if(wanted)
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
    if(tests)
      add_executable(${target}_tests ${tests} ${QZ_SANITIZER_DEFAULTS})
      target_include_directories(${target}_tests PRIVATE ${dir} ${dir}/tests)
      target_link_libraries(${target}_tests PRIVATE ${target} qz_warnings
        GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${target}_tests PRIVATE
        QZ_TEST_DATA_DIR="${dir}/tests/data"
        QZ_BUILD_DIR="${CMAKE_BINARY_DIR}")
      add_dependencies(qz_tests ${target}_tests)
      gtest_discover_tests(${target}_tests
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        DISCOVERY_MODE PRE_TEST)
    endif()
  endif()
endfunction()

# The backend's keyboard, menus, pointer and cursors under a real X server:
# the test command runs them under an Xvfb of their own
# (scripts/with-xvfb.sh), and they fail when it cannot start.
if(QZ_BUILD_ALL_TESTS)
  pkg_check_modules(QZ_XINPUT REQUIRED IMPORTED_TARGET xtst xfixes x11)
  file(GLOB x11_input_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/x11input/*.cpp)
  add_executable(uia_x11_input_tests ${x11_input_tests} tests/TestSupport_UIA.cpp ${QZ_SANITIZER_DEFAULTS})
  target_include_directories(uia_x11_input_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(uia_x11_input_tests PRIVATE uia qz_warnings PkgConfig::QZ_XINPUT
    GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME uia_x11_input_tests
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:uia_x11_input_tests>)
  set_tests_properties(uia_x11_input_tests PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

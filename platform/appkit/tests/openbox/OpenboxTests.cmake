# The updater under a real window manager: the test command's Xvfb, with
# openbox started by the test program itself; it fails when either cannot
# start. Screenshots go to openbox-screenshots/ in the build folder.
if(QZ_BUILD_ALL_TESTS)
  pkg_check_modules(QZ_OPENBOX_X REQUIRED IMPORTED_TARGET x11 xtst)
  add_executable(updater_openbox_tests ${CMAKE_CURRENT_LIST_DIR}/Openbox_test.cpp)
  target_link_libraries(updater_openbox_tests PRIVATE PkgConfig::QZ_OPENBOX_X PNG::PNG GTest::gtest qz_warnings)
  add_dependencies(updater_openbox_tests BrevikArcUpdaterSim)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime ${CMAKE_CURRENT_BINARY_DIR}/openbox-screenshots)
  add_test(NAME updater_openbox_tests
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:updater_openbox_tests>
      $<TARGET_FILE:BrevikArcUpdaterSim>)
  # Openbox's own settings and runtime folders, apart from the person's (the
  # program's single-instance lock goes to a folder the test program makes).
  set_tests_properties(updater_openbox_tests PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240
    ENVIRONMENT "XDG_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime;QZ_OPENBOX_SHOTS=${CMAKE_CURRENT_BINARY_DIR}/openbox-screenshots")
endif()

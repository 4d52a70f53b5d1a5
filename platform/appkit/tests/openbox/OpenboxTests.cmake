# The updater under a real window manager: the test command's Xvfb, with
# openbox started by the test program itself; it fails when either cannot
# start. Screenshots go to openbox-screenshots/ in the build folder.
if(QZ_BUILD_ALL_TESTS)
  pkg_check_modules(QZ_OPENBOX_X REQUIRED IMPORTED_TARGET x11 xtst xrandr xfixes)
  add_executable(updater_openbox_tests ${CMAKE_CURRENT_LIST_DIR}/Openbox_test.cpp)
  # The whole-program helpers it shares with the window-manager table.
  target_include_directories(updater_openbox_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../wm)
  target_link_libraries(updater_openbox_tests PRIVATE PkgConfig::QZ_OPENBOX_X PNG::PNG GTest::gtest qz_warnings)
  add_dependencies(updater_openbox_tests BrevikArcUpdaterSim)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime ${CMAKE_CURRENT_BINARY_DIR}/openbox-screenshots)
  add_test(NAME updater_openbox_tests
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:updater_openbox_tests>
      $<TARGET_FILE:BrevikArcUpdaterSim> --gtest_filter=-OpenboxMonitors.*)
  # Openbox's own settings and runtime folders, apart from the person's (the
  # program's single-instance lock goes to a folder the test program makes).
  set_tests_properties(updater_openbox_tests PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240
    ENVIRONMENT "XDG_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime;QZ_OPENBOX_SHOTS=${CMAKE_CURRENT_BINARY_DIR}/openbox-screenshots")
  # The window's place on small screens, with and without the window
  # manager; each has openbox folders of its own, as they run at once.
  foreach(size 640x480 320x200)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime-${size})
    add_test(NAME updater_openbox_tests_${size}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:updater_openbox_tests>
        $<TARGET_FILE:BrevikArcUpdaterSim> --gtest_filter=*.TheWindowIsPlacedOnTheFirstMonitor)
    set_tests_properties(updater_openbox_tests_${size} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240
      ENVIRONMENT "QZ_XVFB_SCREEN=${size}x24;XDG_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime-${size};XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime-${size}")
  endforeach()
  # Two monitors, the primary one to the right of the other and lower.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime-monitors)
  add_test(NAME updater_openbox_tests_monitors
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:updater_openbox_tests>
      $<TARGET_FILE:BrevikArcUpdaterSim> --gtest_filter=OpenboxMonitors.*)
  set_tests_properties(updater_openbox_tests_monitors PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240
    ENVIRONMENT "QZ_XVFB_SCREEN=3200x1080x24;XDG_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime-monitors;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/openbox-runtime-monitors;QZ_OPENBOX_SHOTS=${CMAKE_CURRENT_BINARY_DIR}/openbox-screenshots")
endif()

# The updater under a real window manager: the test command's Xvfb, with
# openbox started by the test program itself; it fails when either cannot
# start. Screenshots go to openbox-screenshots/ in the build folder. Each
# run keeps openbox's folders, its runtime folders and the program's
# single-instance lock in a short folder of its own under /tmp (sockets
# have no room for a long path), so entries that run at once never meet.
if(QZ_BUILD_ALL_TESTS)
  pkg_check_modules(QZ_OPENBOX_X REQUIRED IMPORTED_TARGET x11 xtst xrandr xfixes)
  add_executable(updater_openbox_tests ${CMAKE_CURRENT_LIST_DIR}/Openbox_test.cpp)
  # The whole-program helpers it shares with the window-manager table.
  target_include_directories(updater_openbox_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../wm)
  target_link_libraries(updater_openbox_tests PRIVATE PkgConfig::QZ_OPENBOX_X PNG::PNG GTest::gtest qz_warnings)
  add_dependencies(updater_openbox_tests BrevikArcUpdaterSim)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/openbox-screenshots)
  add_test(NAME updater_openbox_tests
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:updater_openbox_tests>
      $<TARGET_FILE:BrevikArcUpdaterSim> --gtest_filter=-OpenboxMonitors.*)
  set_tests_properties(updater_openbox_tests PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240
    ENVIRONMENT "QZ_OPENBOX_SHOTS=${CMAKE_CURRENT_BINARY_DIR}/openbox-screenshots")
  # The window's place on small screens, with and without the window
  # manager.
  foreach(size 640x480 320x200)
    add_test(NAME updater_openbox_tests_${size}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:updater_openbox_tests>
        $<TARGET_FILE:BrevikArcUpdaterSim> --gtest_filter=*.TheWindowIsPlacedOnTheFirstMonitor)
    set_tests_properties(updater_openbox_tests_${size} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240
      ENVIRONMENT "QZ_XVFB_SCREEN=${size}x24")
  endforeach()
  # Two monitors, the primary one to the right of the other and lower.
  add_test(NAME updater_openbox_tests_monitors
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:updater_openbox_tests>
      $<TARGET_FILE:BrevikArcUpdaterSim> --gtest_filter=OpenboxMonitors.*)
  set_tests_properties(updater_openbox_tests_monitors PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240
    ENVIRONMENT "QZ_XVFB_SCREEN=3200x1080x24;QZ_OPENBOX_SHOTS=${CMAKE_CURRENT_BINARY_DIR}/openbox-screenshots")
endif()

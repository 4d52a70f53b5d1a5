# The updater under each window manager of the table, one entry each
# (updater_wm_NAME), so that they run side by side: each on an Xvfb of its
# own (with-xvfb.sh picks the display) with the window manager's settings
# and what it says in wm-NAME/ of the build folder, and its runtime folder
# and the program's lock in a short folder of its own under /tmp (sockets
# have no room for a long path). A window manager that is missing or
# cannot start fails its entry. Screenshots go to wm-screenshots/ in the
# build folder.
if(QZ_BUILD_ALL_TESTS)
  pkg_check_modules(QZ_WM_X REQUIRED IMPORTED_TARGET x11 xtst)
  add_executable(updater_wm_tests ${CMAKE_CURRENT_LIST_DIR}/WindowManagers_test.cpp)
  target_link_libraries(updater_wm_tests PRIVATE PkgConfig::QZ_WM_X PNG::PNG GTest::gtest qz_warnings)
  add_dependencies(updater_wm_tests BrevikArcUpdaterSim)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/wm-screenshots)
  # On the bare server the test itself also plays a window manager that
  # keeps a larger size; elsewhere the screen's redirection is taken.
  foreach(wm openbox fluxbox icewm twm i3 spectrwm none)
    set(filter "-*.ALargerSizeTheWindowManagerKeeps*")
    if(wm STREQUAL "none")
      set(filter "*")
    endif()
    add_test(NAME updater_wm_${wm}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:updater_wm_tests>
        $<TARGET_FILE:BrevikArcUpdaterSim> ${wm} ${CMAKE_CURRENT_BINARY_DIR}/wm-${wm} --gtest_filter=${filter})
    set_tests_properties(updater_wm_${wm} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
      ENVIRONMENT "QZ_WM_SHOTS=${CMAKE_CURRENT_BINARY_DIR}/wm-screenshots")
  endforeach()
endif()

# The application bundle BrevikArcUpdater.app in the build folder:
#
#   Contents/Info.plist                bundle identifier, short version
#   Contents/MacOS/BrevikArcUpdater    the shipped program (no simulation code)
#   Contents/MacOS/BrevikArcUpdaterSim the same module on the simulated controller
#   Contents/Resources/skin/           stylesheets/, pictures/, fonts/ (DejaVu)
#   Contents/Resources/ENG.lproj/      the message catalogue (lib.mo)
#   Contents/Resources/TTFd/1          the default font as linked resource
set(QZ_UPDATER_BUNDLE ${CMAKE_CURRENT_BINARY_DIR}/BrevikArcUpdater.app CACHE INTERNAL "")
set(bundle ${QZ_UPDATER_BUNDLE})
set(QZ_DEJAVU_DIR /usr/share/fonts/truetype/dejavu CACHE PATH "Folder of the DejaVu fonts (fonts-dejavu-core)")
foreach(font DejaVuSans.ttf DejaVuSans-Bold.ttf)
  if(NOT EXISTS ${QZ_DEJAVU_DIR}/${font})
    message(FATAL_ERROR "${QZ_DEJAVU_DIR}/${font} is missing: install fonts-dejavu-core (scripts/setup.sh)")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${bundle}/Contents/Info.plist @ONLY)

# The product module and its entry QZ::runUpdater come from the updater library.
set(qz_updater_module updater_app)

add_executable(BrevikArcUpdater ${CMAKE_CURRENT_LIST_DIR}/../main/Main_UPDATER.cpp ${QZ_SANITIZER_DEFAULTS})
target_link_libraries(BrevikArcUpdater PRIVATE ${qz_updater_module} vwk uia qz_warnings)

add_executable(BrevikArcUpdaterSim ${CMAKE_CURRENT_LIST_DIR}/../main/SimulatedStart_UPDATER.cpp ${QZ_SANITIZER_DEFAULTS})
target_link_libraries(BrevikArcUpdaterSim PRIVATE ${qz_updater_module} vwk uia sim qz_warnings)

set_target_properties(BrevikArcUpdater BrevikArcUpdaterSim PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS)

# The resources, copied again whenever a source changes.
set(skin ${PROJECT_SOURCE_DIR}/skin)
file(GLOB skin_pictures CONFIGURE_DEPENDS ${skin}/pictures/*.png)
set(res ${bundle}/Contents/Resources)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/updater_bundle_skin.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${res}/skin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${res}/skin/stylesheets ${res}/skin/pictures ${res}/skin/fonts ${res}/TTFd
  COMMAND ${CMAKE_COMMAND} -E copy ${skin}/stylesheets/FirmwareUpdaterStyles.txt ${res}/skin/stylesheets/
  COMMAND ${CMAKE_COMMAND} -E copy ${skin_pictures} ${res}/skin/pictures/
  COMMAND ${CMAKE_COMMAND} -E copy ${QZ_DEJAVU_DIR}/DejaVuSans.ttf ${QZ_DEJAVU_DIR}/DejaVuSans-Bold.ttf ${res}/skin/fonts/
  COMMAND ${CMAKE_COMMAND} -E copy ${QZ_DEJAVU_DIR}/DejaVuSans.ttf ${res}/TTFd/1
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/updater_bundle_skin.stamp
  DEPENDS ${skin}/stylesheets/FirmwareUpdaterStyles.txt ${skin_pictures}
  COMMENT "Copying the skin and the default font into BrevikArcUpdater.app"
  VERBATIM)
add_custom_target(updater_bundle_resources ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/updater_bundle_skin.stamp)
add_dependencies(BrevikArcUpdater updater_bundle_resources)
add_dependencies(BrevikArcUpdaterSim updater_bundle_resources)
qz_add_catalogue(BrevikArcUpdater PO ${CMAKE_CURRENT_LIST_DIR}/ENG.po BUNDLE ${bundle} LANGUAGE ENG)

# The scripted walk through the wizard in a real X window (XTest clicks,
# screenshots as PNG); scripts/run.sh runs it under Xvfb. Not part of the bundle.
pkg_check_modules(QZ_WALK_XTST REQUIRED IMPORTED_TARGET xtst)
add_executable(updater_walk ${CMAKE_CURRENT_LIST_DIR}/../main/WizardWalk_UPDATER.cpp)
target_link_libraries(updater_walk PRIVATE PkgConfig::X11 PkgConfig::QZ_WALK_XTST PNG::PNG qz_warnings)

# End to end through the bundle's program: a second instance is refused.
if(QZ_BUILD_ALL_TESTS)
  add_test(NAME updater_second_instance
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../main/tests/SecondInstance_test.sh $<TARGET_FILE:BrevikArcUpdaterSim>)
  set_tests_properties(updater_second_instance PROPERTIES TIMEOUT 60)
  add_test(NAME updater_time_scale
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../main/tests/TimeScale_test.sh $<TARGET_FILE:BrevikArcUpdaterSim>
      $<TARGET_FILE:BrevikArcUpdater>)
  set_tests_properties(updater_time_scale PROPERTIES TIMEOUT 120)
  add_test(NAME updater_standard_streams
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../main/tests/StandardStreams_test.sh $<TARGET_FILE:BrevikArcUpdaterSim>)
  set_tests_properties(updater_standard_streams PROPERTIES TIMEOUT 120)
endif()

# Signals, a lost display, stacked quit requests, queued menu requests,
# hiding and a second start, each under an Xvfb of its own: the update is
# never cut off and the program always ends by itself.
if(QZ_BUILD_ALL_TESTS)
  add_test(NAME updater_never_cut_off
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../main/tests/UpdateNeverCutOff_test.sh $<TARGET_FILE:BrevikArcUpdaterSim>)
  set_tests_properties(updater_never_cut_off PROPERTIES TIMEOUT 900)
  # How the program ends with a menu popup or the quit question open, on a
  # signal, a lost display, a closed pipe or closed standard streams.
  add_executable(updater_x_client ${CMAKE_CURRENT_LIST_DIR}/../main/tests/XClient_test_helper.cpp)
  target_link_libraries(updater_x_client PRIVATE PkgConfig::X11 qz_warnings)
  add_test(NAME updater_program_end
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../main/tests/ProgramEnd_test.sh $<TARGET_FILE:BrevikArcUpdaterSim>)
  set_tests_properties(updater_program_end PROPERTIES
    ENVIRONMENT QZ_X_CLIENT=$<TARGET_FILE:updater_x_client>)
  set_tests_properties(updater_program_end PROPERTIES TIMEOUT 900)
  # Random input during updates (seeded: the seed is printed first); the
  # program always ends by itself once asked.
  add_test(NAME updater_random_input
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../main/tests/RandomInput_test.sh $<TARGET_FILE:BrevikArcUpdaterSim>)
  set_tests_properties(updater_random_input PROPERTIES TIMEOUT 900
    ENVIRONMENT QZ_X_CLIENT=$<TARGET_FILE:updater_x_client>)
endif()

# The quit shortcut under a Cyrillic layout and the quit question answered by
# keyboard, each case under an Xvfb of its own.
if(QZ_BUILD_ALL_TESTS)
  add_test(NAME updater_quit_keys
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../main/tests/QuitKeys_test.sh $<TARGET_FILE:BrevikArcUpdaterSim>)
  set_tests_properties(updater_quit_keys PROPERTIES TIMEOUT 600)
endif()

# One whole update in a real X window under Xvfb, clicked with XTest, with a
# screenshot of each page; it fails when Xvfb cannot start (QZ_SKIP_X_TESTS
# aside).
if(QZ_BUILD_ALL_TESTS)
  add_test(NAME updater_x11_walk
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:updater_walk>
      --out=${CMAKE_CURRENT_BINARY_DIR}/walk-screenshots --prefix=test --expect-pages=2,3,5 --timeout=120
      -- $<TARGET_FILE:BrevikArcUpdaterSim> --report-pages --time-scale=10
      --instance-folder=${CMAKE_CURRENT_BINARY_DIR}/walk-runtime)
  # A lock folder of its own: the single-instance lock of this walk must not
  # meet the other updater tests running beside it.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/walk-runtime)
  set_tests_properties(updater_x11_walk PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 150)
endif()

include(${PROJECT_SOURCE_DIR}/platform/appkit/tests/openbox/OpenboxTests.cmake)
include(${PROJECT_SOURCE_DIR}/platform/appkit/tests/wm/WmTests.cmake)

# The shipped program holds none of the controller model.
if(QZ_BUILD_ALL_TESTS)
  add_test(NAME updater_shipped_without_simulation
    COMMAND sh -c "! nm -C \"$1\" | grep -q 'QZ::SIM::' && nm -C \"$2\" | grep -q 'QZ::SIM::'" sh
      $<TARGET_FILE:BrevikArcUpdater> $<TARGET_FILE:BrevikArcUpdaterSim>)
endif()

# Third-party libraries, all from Debian's packages (scripts/setup.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread system filesystem locale)
find_package(fmt REQUIRED)
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(AGG REQUIRED IMPORTED_TARGET libagg)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

# Xlib for the X11 faces of the platform stand-in, as needed: a program
# records libX11 only when it links code that calls it, not every program
# that links the stand-in library holding that code.
add_library(qz_x11 INTERFACE)
target_include_directories(qz_x11 INTERFACE ${X11_INCLUDE_DIRS})
# One linker argument, so that CMake neither reorders nor merges its parts.
list(JOIN X11_LINK_LIBRARIES "," qz_x11_files)
target_link_libraries(qz_x11 INTERFACE "-Wl,--push-state,--as-needed,${qz_x11_files},--pop-state")

# GNU libobjc, gcc's object runtime.
find_library(QZ_OBJC_LIBRARY NAMES objc libobjc.so.4
  HINTS /usr/lib/gcc/x86_64-linux-gnu/12 /usr/lib/x86_64-linux-gnu REQUIRED)
add_library(qz_objc INTERFACE)
# As needed: only programs that call the runtime load it. Its load-time
# allocations are never freed, which LeakSanitizer would report in every test
# program that links gp; the class factory's file carries the suppression.
target_link_libraries(qz_objc INTERFACE "-Wl,--push-state,--as-needed" ${QZ_OBJC_LIBRARY} "-Wl,--pop-state")

if(QZ_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QZ_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

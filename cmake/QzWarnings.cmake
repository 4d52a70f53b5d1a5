# Warnings of the project's own code: -Wall -Wextra everywhere, and errors
# with QZ_WERROR (the test command's build sets it).
option(QZ_WERROR "Treat compiler warnings as errors" OFF)
add_library(qz_warnings INTERFACE)
target_compile_options(qz_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>)
# g++ 12 reports -Wrestrict for std::string copies that libstdc++ inlines at
# -O2 and cannot overlap (GCC bug 105329, fixed in 13): off for that compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(qz_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
if(QZ_WERROR)
  target_compile_options(qz_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()

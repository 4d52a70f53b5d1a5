# QZ_SANITIZE: OFF; ON or "address" (AddressSanitizer and
# UndefinedBehaviorSanitizer); "thread" (ThreadSanitizer); "fuzzer" (clang:
# libFuzzer's coverage with AddressSanitizer and UndefinedBehaviorSanitizer,
# for the fuzz targets of fuzz/).
string(TOLOWER "${QZ_SANITIZE}" qz_sanitize)
if(qz_sanitize STREQUAL "thread")
  set(QZ_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${QZ_SAN_FLAGS})
  add_link_options(${QZ_SAN_FLAGS})
  # gcc's flow analysis of the instrumented code reports initialised
  # aggregates as maybe uninitialised.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
elseif(qz_sanitize STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QZ_SANITIZE=fuzzer needs clang")
  endif()
  set(QZ_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${QZ_SAN_FLAGS} -fsanitize=fuzzer-no-link)
  add_link_options(${QZ_SAN_FLAGS})
elseif(QZ_SANITIZE)
  set(QZ_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${QZ_SAN_FLAGS})
  add_link_options(${QZ_SAN_FLAGS})
endif()
set(QZ_SANITIZER_DEFAULTS ${CMAKE_CURRENT_LIST_DIR}/support/SanitizerDefaults.cpp)

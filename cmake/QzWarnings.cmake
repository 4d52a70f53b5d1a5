add_library(qz_warnings INTERFACE)
target_compile_options(qz_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>)

#pragma once
// The dynamic loader's record of an address, as macOS's dladdr answers it:
// dli_fname is the file of the image that holds the address, for the main
// program as much as for a shared library. (Linux's own dladdr gives the main
// program's argv[0], which the caller of exec chooses freely: it may be
// relative, a bare name found through PATH, or any text at all.)

#include <dlfcn.h>

namespace libsystem {

using ::Dl_info;

// Non-zero on success. The texts stay valid for the life of the process
// (for a library: while it stays loaded).
int dladdr(const void* address, Dl_info* info);

// The path of the running program's file; empty when the kernel cannot
// tell (the program file was deleted, say).
const char* executablePath();

} // namespace libsystem

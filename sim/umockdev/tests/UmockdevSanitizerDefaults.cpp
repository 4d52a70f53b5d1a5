// Sanitizer defaults of the emulated-device tests, which run under the
// umockdev preload (umockdev-wrapper puts libumockdev-preload.so.0 first in
// LD_PRELOAD). AddressSanitizer wants its runtime first in the list of loaded
// libraries; here the preload comes first, which is sound because it wraps
// only file, socket and ioctl calls and forwards them to the next definition
// (AddressSanitizer's own interceptors, then libc): the allocator and every
// check stay AddressSanitizer's. Putting libasan first instead would need the
// path of the compiler's runtime in every test command.
//
// GLib and umockdev keep their type system, thread pools and the testbed's
// worker for the life of the process; those blocks are not leaks of ours.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libumockdev.so\n"
         "leak:libobjc.so\n"
         "leak:objc_malloc\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

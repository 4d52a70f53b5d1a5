// The object runtime (libobjc) registers its own classes while it loads and
// keeps those allocations for the life of the process; the leak checker of the
// sanitizer build must not count them. libobjc has no frame pointers, so the
// fast unwinder sees only its allocator: the suppression names the library.
// Weak, so that another definition in the test program takes precedence.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\n";
}

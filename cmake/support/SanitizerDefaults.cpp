// Linked into every test program. GNU libobjc allocates its class tables at
// load time and keeps them for the life of the process; those blocks are not
// leaks of ours. libobjc has no frame pointers, so the fast unwinder sees only
// its allocator: the suppressions name the library and its allocator.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\n"
         "leak:objc_malloc\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

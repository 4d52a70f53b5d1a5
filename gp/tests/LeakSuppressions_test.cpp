// The GNU object runtime allocates its tables when it loads and never frees
// them; the leak checker is told to let those allocations be.
extern "C" const char* __lsan_default_suppressions() { return "leak:libobjc.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

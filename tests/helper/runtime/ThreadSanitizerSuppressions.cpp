// Suppressions that ThreadSanitizer reads at start-up in the runtime and
// server tests. libstdc++ is not built with it, so the atomic reference count
// of a std::exception_ptr is invisible to it: an exception handed from one
// thread to another (a coroutine's failure reaching its awaiter) is reported
// as a race when the last owner frees it. Nothing else is suppressed.
extern "C" const char* __tsan_default_suppressions() {
  return "race:std::__exception_ptr::exception_ptr::_M_release\n";
}

// Every program that runs the simulated core compiles this in (an interface source of
// marovale_sim), so that the sanitizers see Unicorn for what it is: the emulator's
// allocations, not ours.
//
// Unicorn keeps a few code-page bitmaps after uc_close: leak reports leave them out and
// show only our own leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }

// Unicorn allocates and frees a small tree on every store the emulated program makes to
// RAM. Behind AddressSanitizer's default 256 MiB quarantine each of those frees pushes
// an old chunk out through cold memory, and the allocator took half the simulator's time:
// the module then ran slower than its line under a loaded machine. A 16 MiB quarantine
// still holds the recently freed memory where use-after-free shows; ASAN_OPTIONS in the
// environment overrides this.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

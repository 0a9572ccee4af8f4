// Unicorn keeps a few code-page bitmaps after uc_close; they are the emulator's, not
// ours. Every program that runs the simulated core under LeakSanitizer compiles this
// in (an interface source of marovale_sim), so leak reports show only our own leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }

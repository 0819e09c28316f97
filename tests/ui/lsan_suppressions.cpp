// Leak reports the window tests must not fail on: fontconfig keeps its configuration and font
// patterns for the life of the process (Qt's font database holds them), and never frees them.
// Only used when the tests are built with the leak checker; harmless otherwise.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

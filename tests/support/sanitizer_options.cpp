// Qt 5's offscreen platform plugin never frees its screen and cursor when the
// application object goes. Those are the plugin's leaks, not the project's:
// suppress them by module, which needs full allocation stacks because Qt is
// built without frame pointers. Without sanitizers nothing calls these.

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}

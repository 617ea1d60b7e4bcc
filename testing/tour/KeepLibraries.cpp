// The sanitizer build only: on an X display GLX loads Mesa's GL driver when
// Qt's xcb platform picks the first window's visual, and unloads it (with
// the libraries only it needs) when the application closes the display,
// before the leak check at the tour's exit; a leak made there could then be
// told neither by the library it was made in nor by what still pointed at
// its memory (the driver's own variables, unmapped with it). Here libraries
// stay loaded until the process ends, as the scan daemon keeps SANE's
// back-ends (platform/scan_daemon/KeepLibraries.cpp), so that a library's
// own leaks are told by its name (testing/lsan.supp), and ours by ours.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) int dlclose(void *)
{
    return 0;
}
#endif

// The sanitizer build only: SANE unloads its back-ends in sane_exit, after
// which the leak check at the daemon's exit can name neither the library a
// leak was made in nor what still points at its memory. Here they stay
// loaded until the process ends, so a back-end's own leaks are told by its
// library's name (testing/lsan.supp suppresses SANE's), and ours by ours.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) int dlclose(void *)
{
    return 0;
}
#endif

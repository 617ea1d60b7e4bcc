/* A tiny stand-in for the desktop program in the updater's tests: started,
 * it appends a line to the file named by TALLMARK_STANDIN_MARKER. With
 * TALLMARK_STANDIN_HOLD=1 it then keeps running (its file stays busy) until
 * a signal ends it. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
    const char *marker = getenv("TALLMARK_STANDIN_MARKER");
    if (marker && *marker) {
        int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[64];
            int n = snprintf(line, sizeof line, "started %ld\n", (long)getpid());
            if (n > 0 && write(fd, line, (size_t)n) != n)
                perror("marker");
            close(fd);
        }
    }
    const char *hold = getenv("TALLMARK_STANDIN_HOLD");
    if (hold && strcmp(hold, "1") == 0) {
        for (;;)
            pause();
    }
    return 0;
}

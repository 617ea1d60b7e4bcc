#pragma once

// The whole run of the desktop program, from the start time to the exit code.
int runKorvane(int argc, char **argv);

// Starts the crash server when it is installed and waits (at most 100 x 50 ms)
// until its socket answers.
void startCrashHandling();
// Starts the log uploader with the data folder and the start time.
void uploadAndDeleteLogs();

// Name of the file beside the single-instance lock that tells the log
// uploader which run is still writing its log.
inline const char *kRunningStartFile = "Korvane.running";

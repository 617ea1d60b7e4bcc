#pragma once

// Sanitizer reports of the processes a test starts: the stand-in server, the
// scan daemon, the programs under test and whatever they start in turn (even
// detached). In the sanitizer build their reports go to files in a folder of
// the test that started them (through the log_path of ASAN_OPTIONS and
// UBSAN_OPTIONS in the environment they inherit), not to an error output
// nobody reads; once the test has ended and its processes with it, a report
// there fails that test and is shown whole. A report is read only once the
// process that writes it (its file names it by program and process id) has
// ended, never half written. The failure names the process by its command
// line, read as its report began (a process that reports lives a second
// longer for it), else by its program; a report its process did not live to
// write (killed as it began) is told as such. Outside the sanitizer build
// these do nothing.

namespace tallmark::test {

// For GoogleTest programs (the common main calls it): a folder per case, and
// one per suite for what its set-up starts. A report fails its case (or the
// suite's set-up and tear-down); one that comes after its case ended fails
// the case running then, named after the case that started the process; one
// that comes after the last case (a process that ends with the program)
// fails the program at its exit.
void watchChildSanitizerReports();

// For programs with a main of their own (the screenshot tour): one folder for
// the whole run; a report makes the program exit with a failure.
void watchChildSanitizerReportsOfProgram();

} // namespace tallmark::test

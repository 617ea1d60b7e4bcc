#pragma once

// What a test program ran, told case by case, and the ways a case (or what
// runs outside the cases) can end its suite without failing it stopped.
//
// - A case that ends the process (exit(), quick_exit()) before the program
//   has run all its cases fails the program: its exit code becomes 1 and the
//   case is named on stderr. A death-test child or a process forked by a
//   case is left alone.
// - A case that has not ended within its time limit (600 s, or
//   TALLMARK_CASE_TIMEOUT_S seconds; 0 switches the limit off) is named on
//   stderr and the program ends with exit code 1. What runs outside the
//   cases has the same limit, each from its start: a suite's set-up
//   (SetUpTestSuite) and tear-down (TearDownTestSuite), the global test
//   environments' set-up and tear-down, and the program's exit after its
//   last case (the objects of main, static objects, exit handlers).
// - With TALLMARK_TEST_REPORT_DIR naming a folder, the program writes a file
//   there ("<program>.<pid>.<n>.cases", written line by line as the cases
//   run, so a process that dies leaves what it did), one tab-separated
//   record per line:
//       program <name> <filter>
//       ctest   <CTest test>          the CTest test that runs the program
//                                     (TALLMARK_CTEST_TEST), when one does
//       planned <Suite.Case>          every case the program is to run
//       outside <what>                what starts outside the cases ("the
//                                     set-up of suite S (SetUpTestSuite)" ...)
//       start   <Suite.Case>
//       end     <Suite.Case> passed|failed|skipped <reason of a skip>
//       exit    <Suite.Case, or what>  the case (or what ran outside the
//                                     cases) ended the process
//       hung    <Suite.Case, or what> <limit in seconds>
//       done    <exit code>           the program ran all its cases
//   tallmark-test-summary reads these files.

namespace tallmark::test {

// Installs the recorder (before RUN_ALL_TESTS, after InitGoogleTest).
void installCaseRecorder(const char *program);
// RUN_ALL_TESTS returned with result: the program ends as it means to.
void caseRecorderFinished(int result);

} // namespace tallmark::test

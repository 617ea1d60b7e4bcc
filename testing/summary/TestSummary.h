#pragma once

// What the test programs of a run did, from the case reports they wrote
// (CaseRecorder.h): the cases run, passed, skipped (with their reasons) and
// failed, and each program that ended before its last case, with the case
// (or the suite's set-up, tear-down, the program's exit ...) that ended it
// and the cases that never ran. Given the CTest tests that ran, it names
// each one no report tells of.

#include <QSet>
#include <QString>
#include <QStringList>

namespace tallmark::test {

// The CTest tests of a run: those CTest started (from the JUnit file it
// writes with --output-junit) and those that run no GoogleTest program, so
// write no case report (a list, one name a line, that the build writes).
struct CTestRun
{
    QStringList ran;
    QSet<QString> failed; // those of ran CTest failed
    QSet<QString> withoutCases;
    QString error; // what could not be read; empty when all was
};

CTestRun readCTestRun(const QString &junitFile, const QString &withoutCasesFile);

struct CaseSummary
{
    int processes = 0;
    int run = 0; // cases started
    int passed = 0;
    int skipped = 0;
    int failed = 0;       // failed, and started cases that never ended
    int neverRun = 0;     // planned in a program that ended before them
    QStringList skips;    // "Suite.Case [program]: reason"
    QStringList failures; // "Suite.Case [program]"
    QStringList earlyEnds; // one line per program that ended early
    QStringList unreported; // CTest tests that ran and left no case report
    QStringList withoutCases; // CTest tests that ran and run no cases
    QStringList problems;     // what keeps the summary from telling the run

    // True when every program that started ran all its cases, every
    // program CTest ran told what it ran, and CTest ran a test at all.
    bool whole() const { return earlyEnds.isEmpty() && unreported.isEmpty() && problems.isEmpty(); }
    // The text told at the end of a run.
    QString text() const;
};

// Reads every "*.cases" file of folder. With the CTest tests of the run,
// each test that ran must have left a report (or be one without cases), and
// a run in which CTest ran no test is a run that tested nothing; without
// them, a folder without reports is a run that told nothing.
CaseSummary summarizeCaseReports(const QString &folder, const CTestRun *ctest = nullptr);

} // namespace tallmark::test

#pragma once

// What the test programs of a run did, from the case reports they wrote
// (CaseRecorder.h): the cases run, passed, skipped (with their reasons) and
// failed, and each program that ended before its last case, with the case
// that ended it and the cases that never ran.

#include <QString>
#include <QStringList>

namespace tallmark::test {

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

    // True when every program that started ran all its cases.
    bool whole() const { return earlyEnds.isEmpty(); }
    // The text told at the end of a run.
    QString text() const;
};

// Reads every "*.cases" file of folder.
CaseSummary summarizeCaseReports(const QString &folder);

} // namespace tallmark::test

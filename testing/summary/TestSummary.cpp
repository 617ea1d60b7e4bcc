/*
 * Tells what a test run did, from the case reports the test programs left and, when given, CTest's
 * own record. readReport turns one report into a ProcessReport; summarizeCaseReports adds up all
 * reports of a folder and explains programs that stopped early. With the CTestRun from
 * readCTestRun it also finds tests that ran but left no report, and tests that failed after
 * passing all their cases. Trouble with CTest's files travels as text in CTestRun::error and ends
 * up among the summary's problems. CaseSummary::text writes it all out, the totals last.
 */
#include "TestSummary.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QXmlStreamReader>

namespace tallmark::test {

namespace {

// What one test process wrote about itself. It may have died at any point, so each field can be
// missing: a case in started but not in ended never finished, and done stays false unless the
// program reached its end.
struct ProcessReport
{
    QString program;
    QString filter;
    QString ctestTest;
    QStringList planned;
    QStringList started;
    QHash<QString, QString> ended; // case -> passed, failed or skipped
    QList<QPair<QString, QString>> skips; // case and reason, in order
    QString exitCase;
    QString hungCase; // or what hung outside the cases
    QString hungLimit;
    QString outside; // what ran outside the cases since the last case began
    bool done = false;
    // The exit code as text; "0" is what summarizeCaseReports takes as passed.
    QString doneCode;
};

// Each line is a kind and its values, split by tabs. Missing fields read as empty strings and
// unknown kinds are skipped, so a line cut short does no harm to the rest. A file that cannot be
// opened gives an empty report, which the summary then counts as a process that ended early.
ProcessReport readReport(const QString &path)
{
    ProcessReport report;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return report;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
        const QString kind = f.value(0);
        if (kind == QLatin1String("program")) {
            report.program = f.value(1);
            report.filter = f.value(2);
        } else if (kind == QLatin1String("ctest")) {
            report.ctestTest = f.value(1);
        } else if (kind == QLatin1String("planned")) {
            report.planned << f.value(1);
        } else if (kind == QLatin1String("outside")) {
            report.outside = f.value(1);
        } else if (kind == QLatin1String("start")) {
            report.started << f.value(1);
            // A new case shows that whatever ran outside the cases got through, so it can no
            // longer be the reason for an early end.
            report.outside.clear();
        } else if (kind == QLatin1String("end")) {
            // A case that ends more than once keeps its last status, while started keeps every
            // start. A repeated case is thus counted once per start, each time with that last
            // status.
            report.ended.insert(f.value(1), f.value(2));
            if (f.value(2) == QLatin1String("skipped"))
                report.skips.append({f.value(1), f.value(3).trimmed()});
        } else if (kind == QLatin1String("exit")) {
            report.exitCase = f.value(1);
        } else if (kind == QLatin1String("hung")) {
            report.hungCase = f.value(1);
            report.hungLimit = f.value(2);
        } else if (kind == QLatin1String("done")) {
            report.done = true;
            report.doneCode = f.value(1);
        }
    }
    return report;
}

// Shortens a long list: eight names with shown = 5 give the first five and "and 3 more".
QString listed(const QStringList &names, int shown)
{
    QStringList head = names.mid(0, shown);
    QString text = head.join(QStringLiteral(", "));
    if (names.size() > shown)
        text += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return text;
}

} // namespace

// On failure returns early with error set and whatever was read until then, so a caller must look
// at error before using ran. An empty withoutCasesFile means there is no such list and is no
// error.
CTestRun readCTestRun(const QString &junitFile, const QString &withoutCasesFile)
{
    CTestRun run;
    QFile junit(junitFile);
    if (!junit.open(QIODevice::ReadOnly)) {
        run.error = QStringLiteral("CTest's record of the tests it ran (%1) cannot be read: %2")
                        .arg(junitFile, junit.errorString());
        return run;
    }
    QXmlStreamReader xml(&junit);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("testcase")) {
            // CTest writes "notrun" for a test it could not start (no such
            // program, a required file missing) and "disabled"; a test that
            // ran is "run" or "fail".
            const QString status = xml.attributes().value(QLatin1String("status")).toString();
            const QString name = xml.attributes().value(QLatin1String("name")).toString();
            // A failed test did run, so it goes into both ran and failed.
            if (status != QLatin1String("notrun") && status != QLatin1String("disabled"))
                run.ran << name;
            if (status == QLatin1String("fail"))
                run.failed.insert(name);
        }
    }
    // The loop also ends on malformed or cut-off XML, because atEnd() is true after an error; only
    // this check tells that from a complete file.
    if (xml.hasError()) {
        run.error = QStringLiteral("CTest's record of the tests it ran (%1) cannot be read: %2 at line %3")
                        .arg(junitFile, xml.errorString())
                        .arg(xml.lineNumber());
        return run;
    }
    if (withoutCasesFile.isEmpty())
        return run;
    QFile list(withoutCasesFile);
    if (!list.open(QIODevice::ReadOnly)) {
        run.error = QStringLiteral("the list of the tests without GoogleTest cases (%1) cannot be read: %2")
                        .arg(withoutCasesFile, list.errorString());
        return run;
    }
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QString name = QString::fromUtf8(line).trimmed();
        if (!name.isEmpty())
            run.withoutCases.insert(name);
    }
    return run;
}

// ctest may be null: then only the reports are summed up and nothing is compared with CTest.
CaseSummary summarizeCaseReports(const QString &folder, const CTestRun *ctest)
{
    CaseSummary summary;
    const QDir dir(folder);
    // Sorted by name, so that the same reports give the same text each time.
    const QStringList names = dir.entryList({QStringLiteral("*.cases")}, QDir::Files, QDir::Name);
    QSet<QString> reported;    // the CTest tests the reports name
    QHash<QString, QString> passedAll; // test -> a program of it that passed all its cases, when all did
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        const ProcessReport report = readReport(path);
        // A report without a program line goes by its file name, so the messages still name
        // something.
        const QString program = report.program.isEmpty() ? name : report.program;
        if (!report.ctestTest.isEmpty()) {
            // Having passed takes all three: the end was reached, nothing had to be stopped, and
            // the exit code was 0.
            const bool passed = report.done && report.hungCase.isEmpty() && report.doneCode == QLatin1String("0");
            // One test may leave several reports, and one bad report must rule it out for good.
            // For pass, fail, pass the first inserts, the second removes, and the third does not
            // insert again because the test is already in reported. That is why reported is
            // updated after this check.
            if (!reported.contains(report.ctestTest) && passed)
                passedAll.insert(report.ctestTest, QStringLiteral("%1 --gtest_filter=%2").arg(program, report.filter));
            else if (!passed)
                passedAll.remove(report.ctestTest);
            reported.insert(report.ctestTest);
        }
        ++summary.processes;
        summary.run += report.started.size();
        QStringList unended;
        for (const QString &c : report.started) {
            // Any status but passed and skipped counts as failed, a missing one included. Each
            // start adds to exactly one of the three counters, so they sum up to run.
            const QString status = report.ended.value(c);
            if (status == QLatin1String("passed")) {
                ++summary.passed;
            } else if (status == QLatin1String("skipped")) {
                ++summary.skipped;
            } else {
                ++summary.failed;
                summary.failures << QStringLiteral("%1 [%2]%3").arg(c, program,
                                                                    status.isEmpty() ? QStringLiteral(" (did not end)") : QString());
                if (status.isEmpty())
                    unended << c;
            }
        }
        // The reasons come from the end lines, in the order the cases ended.
        for (const auto &skip : report.skips)
            summary.skips << QStringLiteral("%1 [%2]: %3")
                                 .arg(skip.first, program,
                                      skip.second.isEmpty() ? QStringLiteral("no reason given") : skip.second);
        // Ran all its cases and ended; one stopped in its exit after them is
        // told as stopped.
        if (report.done && report.hungCase.isEmpty())
            continue;

        // From here on only processes that did not reach their end or were stopped. Planned cases
        // that never started are counted for these alone.
        const QSet<QString> started(report.started.begin(), report.started.end());
        QStringList never;
        for (const QString &c : report.planned) {
            if (!started.contains(c))
                never << c;
        }
        summary.neverRun += never.size();
        QString what;
        // The most telling cause comes first. A case that hung or called exit has no end line
        // either, so testing unended earlier would report it as a crash.
        if (!report.hungCase.isEmpty())
            what = QStringLiteral("%1 did not end within %2 s and was stopped").arg(report.hungCase, report.hungLimit);
        else if (!report.exitCase.isEmpty())
            what = QStringLiteral("%1 ended the program (exit)").arg(report.exitCase);
        else if (!unended.isEmpty())
            what = QStringLiteral("%1 did not end (the program crashed, was killed or ended at once)").arg(unended.last());
        else if (!report.outside.isEmpty())
            what = QStringLiteral("%1 did not end (the program crashed, was killed or ended at once)").arg(report.outside);
        else
            what = QStringLiteral("the program ended between its cases");
        QString line = QStringLiteral("%1 --gtest_filter=%2: %3").arg(program, report.filter, what);
        // The names go in last, so that a percent sign in one of them is not taken for a place
        // still to be filled.
        if (!never.isEmpty())
            line += QStringLiteral("; %1 of its %2 cases never ran: %3").arg(never.size()).arg(report.planned.size()).arg(listed(never, 5));
        summary.earlyEnds << line;
    }

    // Without CTest's record an empty folder is the one sign that nothing ran. With it, the tests
    // that ran show up as unreported instead.
    if (!ctest) {
        if (names.isEmpty())
            summary.problems << QStringLiteral("%1 holds no case report: no test program told what it ran").arg(folder);
        return summary;
    }
    // An incomplete record would give false findings, so the comparison is left out; the sums from
    // the reports stay.
    if (!ctest->error.isEmpty()) {
        summary.problems << ctest->error;
        return summary;
    }
    // A run that ran no test tested nothing (a pattern that matches no test,
    // or tests CTest could not start): it says so and fails.
    if (ctest->ran.isEmpty())
        summary.problems << QStringLiteral("CTest ran no test in this run (no test matched what was asked for, or none "
                                           "could be started; ctest -N lists the tests): nothing was tested");
    // Each test lands in one list at most. Being declared without cases comes first, since such a
    // test is expected to leave no report.
    for (const QString &test : ctest->ran) {
        if (ctest->withoutCases.contains(test))
            summary.withoutCases << test;
        else if (!reported.contains(test))
            summary.unreported << test;
        else if (ctest->failed.contains(test) && passedAll.contains(test))
            // Its report says it passed all its cases: what failed it came
            // after them (a hang at its exit that CTest stopped at the test's
            // time limit, a sanitizer report at its exit).
            summary.earlyEnds << QStringLiteral("%1: ran and passed all its cases, and CTest failed it at its end, after its "
                                                "last case (ctest -R '^%2$' --output-on-failure shows why)")
                                     .arg(passedAll.value(test), test);
    }
    return summary;
}

// Sections with nothing to tell are left out; the line of totals is always written, as the last
// one.
QString CaseSummary::text() const
{
    QString out;
    if (!skips.isEmpty()) {
        out += QStringLiteral("Skipped cases (%1):\n").arg(skips.size());
        for (const QString &s : skips)
            out += QStringLiteral("  ") + s + QLatin1Char('\n');
    }
    if (!failures.isEmpty()) {
        out += QStringLiteral("Failed cases (%1):\n").arg(failures.size());
        for (const QString &f : failures)
            out += QStringLiteral("  ") + f + QLatin1Char('\n');
    }
    if (!earlyEnds.isEmpty()) {
        out += QStringLiteral("Test programs that ended early or were stopped (%1):\n").arg(earlyEnds.size());
        for (const QString &e : earlyEnds)
            out += QStringLiteral("  ") + e + QLatin1Char('\n');
    }
    if (!unreported.isEmpty()) {
        out += QStringLiteral("CTest tests that left no case report (%1): each ran a program that ended before its first "
                              "case or could not write its report, or runs no GoogleTest program and is not declared "
                              "with tallmark_tests_without_cases() (ctest -R '^NAME$' -V shows its command and output):\n")
                   .arg(unreported.size());
        for (const QString &u : unreported)
            out += QStringLiteral("  ") + u + QLatin1Char('\n');
    }
    for (const QString &p : problems)
        out += p + QLatin1Char('\n');
    if (!withoutCases.isEmpty())
        out += QStringLiteral("CTest tests without GoogleTest cases (%1): %2\n")
                   .arg(withoutCases.size())
                   .arg(withoutCases.join(QStringLiteral(", ")));
    // For example "GoogleTest cases: 120 run in 4 test processes: 117 passed, 2 skipped, 1 failed;
    // 5 never ran". The cases that never ran are not part of the 120.
    out += QStringLiteral("GoogleTest cases: %1 run in %2 test processes: %3 passed, %4 skipped, %5 failed")
               .arg(run)
               .arg(processes)
               .arg(passed)
               .arg(skipped)
               .arg(failed);
    if (neverRun > 0)
        out += QStringLiteral("; %1 never ran").arg(neverRun);
    out += QLatin1Char('\n');
    return out;
}

} // namespace tallmark::test

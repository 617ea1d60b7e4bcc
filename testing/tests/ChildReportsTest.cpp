// A sanitizer report of a process a test starts (even detached, even after
// the case) fails that test and shows the report, whole, naming the
// process's command however short its life; a child without one changes
// nothing, and one killed as it began its report is named with what it left.
#include "ChildReports.h"
#include "Sanitizers.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

struct ProbeRun
{
    int exitCode = -1;
    QString output;
};

// The probe's cases fail on purpose: their case reports go nowhere, never
// into the run's own folder, whose summary would count them as this run's.
ProbeRun runProbe(const QString &filter)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TALLMARK_TEST_REPORT_DIR"));
    // The leak check with the tree's suppressions, whoever started this run.
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=" TALLMARK_LSAN_SUPPRESSIONS ":print_suppressions=0"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(TALLMARK_BIN_DIR "/child_reports_probe"), {QStringLiteral("--gtest_filter=") + filter});
    ProbeRun run;
    if (!p.waitForFinished(120000))
        return run;
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = QString::fromUtf8(p.readAll());
    return run;
}

} // namespace

TEST(ChildReports, AReportOfAChildFailsTheTestThatStartedIt)
{
    if (!tallmark::test::kSanitizedBuild)
        GTEST_SKIP() << "only the sanitizer build makes reports";
    const struct
    {
        const char *filter;
        bool fails;
        const char *failed;  // the line of the failed case or suite
        const char *process; // how the failure names the process (then its pid)
        const char *starter; // who started the process, as the failure says
        const char *report;  // a line of the report shown (or what is said of it)
    } cases[] = {
        {"ChildReportsProbe.AChildLeaks", true, "[  FAILED  ] ChildReportsProbe.AChildLeaks", "report_maker leak",
         "started by case ChildReportsProbe.AChildLeaks,", "ERROR: LeakSanitizer: detected memory leaks"},
        {"ChildReportsProbe.AChildOverflows", true, "[  FAILED  ] ChildReportsProbe.AChildOverflows",
         "report_maker overflow",
         "started by case ChildReportsProbe.AChildOverflows, made a sanitizer report (undefined behaviour",
         "__ubsan_handle_add_overflow"},
        {"ChildReportsProbe.ADetachedChildLeaksAfterTheCase", true,
         "[  FAILED  ] ChildReportsProbe.ADetachedChildLeaksAfterTheCase", "report_maker leak-later 500",
         "started by case ChildReportsProbe.ADetachedChildLeaksAfterTheCase",
         "ERROR: LeakSanitizer: detected memory leaks"},
        {"ChildReportsProbeSuite.*", true, "[  FAILED  ] ChildReportsProbeSuite: SetUpTestSuite or TearDownTestSuite",
         "report_maker leak", "started by the set-up of suite ChildReportsProbeSuite",
         "ERROR: LeakSanitizer: detected memory leaks"},
        {"ChildReportsProbe.AChildEndsClean", false, "", "", "", ""},
        // What Qt keeps of its start-up is suppressed, by the functions that
        // made it; a leak of ours made under Qt's event loop is not.
        {"ChildReportsProbe.AnApplicationLeaksInATimersSlot", true,
         "[  FAILED  ] ChildReportsProbe.AnApplicationLeaksInATimersSlot", "report_maker app-slot-leak",
         "started by case ChildReportsProbe.AnApplicationLeaksInATimersSlot,",
         "Direct leak of 400 byte(s) in 1 object(s)"},
        {"ChildReportsProbe.AnApplicationEndsClean", false, "", "", "", ""},
        // Killed as its sanitizer began the report: nothing of it was
        // written, and the process was gone before its command line could
        // be read; its program is named.
        {"ChildReportsProbe.AChildIsKilledWhileItReports", true,
         "[  FAILED  ] ChildReportsProbe.AChildIsKilledWhileItReports", "report_maker",
         "started by case ChildReportsProbe.AChildIsKilledWhileItReports,",
         "but ended before it wrote any of it (killed while reporting"},
        // Read once its writer ended: the leak written last is in it.
        {"ChildReportsProbe.AChildReportsWhileTheCaseEnds", true,
         "[  FAILED  ] ChildReportsProbe.AChildReportsWhileTheCaseEnds", "report_maker reporting-unseen 1500",
         "started by case ChildReportsProbe.AChildReportsWhileTheCaseEnds",
         "Direct leak of 1234 byte(s) in 1 object(s)"},
    };
    const QString runReports = qEnvironmentVariable("TALLMARK_TEST_REPORT_DIR");
    const auto probeReports = [&] {
        return runReports.isEmpty() ? QStringList()
                                    : QDir(runReports).entryList({QStringLiteral("child_reports_probe.*")}, QDir::Files);
    };
    const QStringList before = probeReports();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        const ProbeRun run = runProbe(QString::fromLatin1(c.filter));
        const std::string output = run.output.toStdString();
        // The probe's cases fail only by their children's reports.
        EXPECT_FALSE(run.output.contains(QStringLiteral("ChildReportsProbe.cpp:"))) << output;
        if (!c.fails) {
            EXPECT_EQ(run.exitCode, 0) << output;
            EXPECT_FALSE(run.output.contains(QStringLiteral("made a sanitizer report"))) << output;
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << output;
        EXPECT_TRUE(run.output.contains(QString::fromLatin1(c.failed))) << output;
        // The process by its command (or program), then its pid, then who
        // started it.
        const QRegularExpression named(QRegularExpression::escape(QString::fromLatin1(c.process)) +
                                       QStringLiteral("[^\\n]* \\(process \\d+\\), ") +
                                       QRegularExpression::escape(QString::fromLatin1(c.starter)));
        EXPECT_TRUE(run.output.contains(named)) << output;
        EXPECT_TRUE(run.output.contains(QString::fromLatin1(c.report))) << output;
        // Told once.
        EXPECT_EQ(run.output.count(QStringLiteral("made a sanitizer report")), 1) << output;
    }
    EXPECT_EQ(probeReports(), before) << "the probe's failing cases were counted in this run's summary";
}

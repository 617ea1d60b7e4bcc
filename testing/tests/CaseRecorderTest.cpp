// What a run of the tests tells: the test main fails a case that ends its
// program early or hangs and names it (and what hangs outside the cases),
// each program reports its cases, the summary counts them, lists each skip
// with its reason, names each CTest test that left no report and fails a
// run in which CTest ran no test, the suite registration refuses a CTest
// name that two programs give, and the unity check refuses helpers of one
// name in one target. The fixture cases
// (CaseFixture.cpp) run in a program of their own.
#include "TestSummary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>

#include "WaitUntil.h"

#include <gtest/gtest.h>

using tallmark::test::CaseSummary;
using tallmark::test::summarizeCaseReports;

namespace {

const QString kFixture = QStringLiteral(TALLMARK_BIN_DIR "/case_fixture");
const QString kSummary = QStringLiteral(TALLMARK_BIN_DIR "/tallmark-test-summary");

struct ProgramRun
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The environment of a program this test starts: the case reports go to
// reports (never into the run's own folder), no case limit unless given.
QProcessEnvironment fixtureEnvironment(const QString &reports, const QString &caseLimitS = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TALLMARK_TEST_REPORT_DIR"));
    env.remove(QStringLiteral("TALLMARK_CASE_TIMEOUT_S"));
    // The CTest test running this one is not the fixture's.
    env.remove(QStringLiteral("TALLMARK_CTEST_TEST"));
    if (!reports.isEmpty())
        env.insert(QStringLiteral("TALLMARK_TEST_REPORT_DIR"), reports);
    if (!caseLimitS.isEmpty())
        env.insert(QStringLiteral("TALLMARK_CASE_TIMEOUT_S"), caseLimitS);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

ProgramRun runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                      const QString &folder = QString(), int deadlineMs = 60000)
{
    ProgramRun run;
    QProcess process;
    process.setProcessEnvironment(env);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    run.finished = process.waitForFinished(deadlineMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.status = process.exitStatus();
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

ProgramRun runFixture(const QString &filter, const QString &reports, const QString &caseLimitS = QString())
{
    return runProgram(kFixture, {QStringLiteral("--gtest_filter=") + filter}, fixtureEnvironment(reports, caseLimitS));
}

std::string shown(const ProgramRun &run) { return (run.out + "\n--- stderr ---\n" + run.err).toStdString(); }

} // namespace

// A case that calls exit() in the middle of its suite: the program fails,
// naming the case, and the cases after it are told as never run.
TEST(CaseRecorder, AnExitInTheMiddleFailsTheProgramAndNamesTheCase)
{
    QTemporaryDir reports;
    ASSERT_TRUE(reports.isValid());
    const ProgramRun run = runFixture(QStringLiteral("CaseFixture.Passes:CaseFixture.EndsTheProgram:CaseFixture.Last"), reports.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 1) << shown(run);
    EXPECT_TRUE(run.err.contains("CaseFixture.EndsTheProgram ended the test program (exit)")) << shown(run);
    EXPECT_FALSE(run.out.contains("[ RUN      ] CaseFixture.Last")) << shown(run);

    const CaseSummary summary = summarizeCaseReports(reports.path());
    EXPECT_EQ(summary.run, 2);
    EXPECT_EQ(summary.passed, 1);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.neverRun, 1);
    EXPECT_FALSE(summary.whole());
    ASSERT_EQ(summary.earlyEnds.size(), 1);
    EXPECT_TRUE(summary.earlyEnds[0].contains(QStringLiteral("CaseFixture.EndsTheProgram ended the program (exit)")))
        << summary.earlyEnds[0].toStdString();
    EXPECT_TRUE(summary.earlyEnds[0].contains(QStringLiteral("1 of its 3 cases never ran: CaseFixture.Last")))
        << summary.earlyEnds[0].toStdString();
}

// _exit(0) passes no exit handler: the program ends with 0, as if all were
// well, and only the cases run against the cases planned tell. The summary
// fails the run and names the case.
TEST(CaseRecorder, AnEndAtOnceFailsTheRunThroughTheSummary)
{
    QTemporaryDir reports;
    ASSERT_TRUE(reports.isValid());
    const ProgramRun run =
        runFixture(QStringLiteral("CaseFixture.Passes:CaseFixture.EndsTheProgramAtOnce:CaseFixture.Last"), reports.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << shown(run);

    const ProgramRun summary = runProgram(kSummary, {reports.path()}, fixtureEnvironment(QString()));
    ASSERT_TRUE(summary.finished);
    EXPECT_EQ(summary.exitCode, 1) << shown(summary);
    EXPECT_TRUE(summary.out.contains("case_fixture --gtest_filter=CaseFixture.Passes:CaseFixture.EndsTheProgramAtOnce:CaseFixture.Last: "
                                     "CaseFixture.EndsTheProgramAtOnce did not end"))
        << shown(summary);
    EXPECT_TRUE(summary.out.contains("1 of its 3 cases never ran: CaseFixture.Last")) << shown(summary);
    EXPECT_TRUE(summary.out.endsWith("GoogleTest cases: 2 run in 1 test processes: 1 passed, 0 skipped, 1 failed; 1 never ran\n"))
        << shown(summary);
}

// A case that waits for ever is stopped at its limit and named; the cases
// after it never ran.
TEST(CaseRecorder, AHungCaseIsStoppedAtItsLimitAndNamed)
{
    QTemporaryDir reports;
    ASSERT_TRUE(reports.isValid());
    const ProgramRun run = runFixture(QStringLiteral("CaseFixture.Hangs:CaseFixture.Last"), reports.path(), QStringLiteral("1"));
    ASSERT_TRUE(run.finished) << "the hung case was not stopped";
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 1) << shown(run);
    EXPECT_TRUE(run.err.contains("CaseFixture.Hangs did not end within 1 s: the test program is stopped")) << shown(run);

    const CaseSummary summary = summarizeCaseReports(reports.path());
    EXPECT_FALSE(summary.whole());
    ASSERT_EQ(summary.earlyEnds.size(), 1);
    EXPECT_TRUE(summary.earlyEnds[0].contains(QStringLiteral("CaseFixture.Hangs did not end within 1 s and was stopped")))
        << summary.earlyEnds[0].toStdString();
    EXPECT_TRUE(summary.earlyEnds[0].contains(QStringLiteral("never ran: CaseFixture.Last"))) << summary.earlyEnds[0].toStdString();
    EXPECT_EQ(summary.failures, QStringList{QStringLiteral("CaseFixture.Hangs [case_fixture] (did not end)")});

    // Cases within the limit run on.
    QTemporaryDir quick;
    const ProgramRun within = runFixture(QStringLiteral("CaseFixture.Passes:CaseFixture.Last"), quick.path(), QStringLiteral("30"));
    EXPECT_EQ(within.exitCode, 0) << shown(within);
    EXPECT_TRUE(summarizeCaseReports(quick.path()).whole());
}

// What runs outside the cases and never ends (a suite's set-up or tear-down,
// the global test environment's set-up, the program's exit after its last
// case) is stopped at the limit and named, on stderr and by the summary.
TEST(CaseRecorder, WhatHangsOutsideTheCasesIsStoppedAtTheLimitAndNamed)
{
    const struct
    {
        const char *filter;
        const char *variable; // set for the program
        const char *what;     // what hung, as it is named
        int run;
        int passed;
        int neverRun;
    } cases[] = {
        {"CaseFixtureSetUpHangs.*", nullptr, "the set-up of suite CaseFixtureSetUpHangs (SetUpTestSuite)", 0, 0, 1},
        {"CaseFixtureTearDownHangs.*", nullptr, "the tear-down of suite CaseFixtureTearDownHangs (TearDownTestSuite)", 1, 1, 0},
        {"CaseFixture.Passes", "CASE_FIXTURE_ENVIRONMENT_HANGS", "the set-up of the global test environments", 0, 0, 1},
        {"CaseFixture.HangsAtTheProgramsExit", nullptr, "the exit of the program after its last case", 1, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        QTemporaryDir reports;
        ASSERT_TRUE(reports.isValid());
        QProcessEnvironment env = fixtureEnvironment(reports.path(), QStringLiteral("1"));
        if (c.variable)
            env.insert(QString::fromLatin1(c.variable), QStringLiteral("1"));
        const ProgramRun run =
            runProgram(kFixture, {QStringLiteral("--gtest_filter=") + QString::fromLatin1(c.filter)}, env, QString(), 30000);
        EXPECT_TRUE(run.finished) << "not stopped: " << shown(run);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 1) << shown(run);
        const QByteArray what(c.what);
        EXPECT_TRUE(run.err.contains("[  FAILED  ] " + what + " did not end within 1 s: the test program is stopped\n"))
            << shown(run);

        const CaseSummary summary = summarizeCaseReports(reports.path());
        EXPECT_FALSE(summary.whole());
        EXPECT_EQ(summary.run, c.run);
        EXPECT_EQ(summary.passed, c.passed);
        EXPECT_EQ(summary.failed, 0);
        EXPECT_EQ(summary.neverRun, c.neverRun);
        ASSERT_EQ(summary.earlyEnds.size(), 1) << summary.text().toStdString();
        EXPECT_TRUE(summary.earlyEnds[0].startsWith(QStringLiteral("case_fixture --gtest_filter=%1: %2 did not end within 1 s and was stopped")
                                                        .arg(QString::fromLatin1(c.filter), QString::fromLatin1(c.what))))
            << summary.earlyEnds[0].toStdString();
    }
}

// A program killed while it runs outside its cases (CTest's time limit, say)
// is named by what it ran then.
TEST(CaseSummary, NamesWhatAKilledProgramRanOutsideItsCases)
{
    QTemporaryDir reports;
    ASSERT_TRUE(reports.isValid());
    QProcess process;
    process.setProcessEnvironment(fixtureEnvironment(reports.path(), QStringLiteral("0")));
    process.start(kFixture, {QStringLiteral("--gtest_filter=CaseFixtureSetUpHangs.*")});
    ASSERT_TRUE(process.waitForStarted());
    const QDir dir(reports.path());
    const auto inSetUp = [&] {
        for (const QString &name : dir.entryList({QStringLiteral("*.cases")}, QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly)
                && file.readAll().contains("outside\tthe set-up of suite CaseFixtureSetUpHangs (SetUpTestSuite)\n"))
                return true;
        }
        return false;
    };
    const bool reached = tallmark::test::waitUntil(inSetUp, 30000);
    process.kill();
    ASSERT_TRUE(process.waitForFinished(10000));
    ASSERT_TRUE(reached) << "the report never told of the suite's set-up";

    const CaseSummary summary = summarizeCaseReports(reports.path());
    EXPECT_FALSE(summary.whole());
    ASSERT_EQ(summary.earlyEnds.size(), 1) << summary.text().toStdString();
    EXPECT_EQ(summary.earlyEnds[0].toStdString(),
              "case_fixture --gtest_filter=CaseFixtureSetUpHangs.*: the set-up of suite CaseFixtureSetUpHangs (SetUpTestSuite) "
              "did not end (the program crashed, was killed or ended at once); 1 of its 1 cases never ran: "
              "CaseFixtureSetUpHangs.Runs");
}

// The summary over what CTest ran: a GoogleTest program's test that left no
// report (its program ended with 0 before its first case) fails the run and
// is named, and so is a test that runs no GoogleTest program unless it is
// listed as one without cases; a test CTest could not start is none that ran;
// a test CTest failed after its program passed all its cases (a hang at its
// exit stopped at the test's time limit) is named; and a report folder that
// holds nothing, with no record of CTest's, fails too.
TEST(CaseSummary, EveryCTestTestThatRanLeftAReportOrRunsNoCases)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QDir dir(scratch.path());
    const QString registered = dir.filePath(QStringLiteral("case_fixture.cmake"));
    const ProgramRun registration = runProgram(
        QStringLiteral(TALLMARK_CMAKE),
        {QStringLiteral("-D"), QStringLiteral("TEST_EXECUTABLE=") + kFixture, QStringLiteral("-D"), QStringLiteral("CTEST_FILE=") + registered,
         QStringLiteral("-D"), QStringLiteral("TEST_LABELS=fixture"), QStringLiteral("-D"), QStringLiteral("ISOLATED="), QStringLiteral("-D"),
         QStringLiteral("TEST_ENVIRONMENT=QT_QPA_PLATFORM=offscreen"), QStringLiteral("-P"), QStringLiteral(TALLMARK_SUITES_SCRIPT)},
        fixtureEnvironment(QString()));
    ASSERT_TRUE(registration.finished);
    ASSERT_EQ(registration.exitCode, 0) << shown(registration);
    {
        QFile file(dir.filePath(QStringLiteral("CTestTestfile.cmake")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("include(\"" + registered.toUtf8() + "\")\n"
                   "add_test(a_script true)\n"
                   "add_test(a_missing_program " + dir.filePath(QStringLiteral("missing")).toUtf8() + ")\n"
                   "add_test(exit_hangs \"" + kFixture.toUtf8() + "\" --gtest_filter=CaseFixture.HangsAtTheProgramsExit)\n"
                   "set_tests_properties(exit_hangs PROPERTIES TIMEOUT 10 ENVIRONMENT "
                   "\"QT_QPA_PLATFORM=offscreen;TALLMARK_CTEST_TEST=exit_hangs;TALLMARK_CASE_TIMEOUT_S=0\")\n");
    }

    const struct
    {
        const char *tests;    // the CTest tests run
        bool endsAtStart;     // the fixture ends before its first case
        const char *without;  // the list of tests without cases
        int exitCode;
        const char *told;     // a part of the summary's text
        const char *last;     // its last line
    } cases[] = {
        {"^(CaseFixtureSkippedInSetUp|a_script|a_missing_program)$", false, "a_script\n", 0,
         "CTest tests without GoogleTest cases (1): a_script\n",
         "GoogleTest cases: 2 run in 1 test processes: 0 passed, 2 skipped, 0 failed\n"},
        {"^(CaseFixtureSkippedInSetUp|a_script|a_missing_program)$", true, "a_script\n", 1,
         "CTest tests that left no case report (1): each ran a program that ended before its first case",
         "GoogleTest cases: 0 run in 0 test processes: 0 passed, 0 skipped, 0 failed\n"},
        {"^(CaseFixtureSkippedInSetUp|a_script)$", false, "", 1, "(ctest -R '^NAME$' -V shows its command and output):\n  a_script\n",
         "GoogleTest cases: 2 run in 1 test processes: 0 passed, 2 skipped, 0 failed\n"},
        {"^exit_hangs$", false, "", 1,
         "case_fixture --gtest_filter=CaseFixture.HangsAtTheProgramsExit: ran and passed all its cases, and CTest failed it at "
         "its end",
         "GoogleTest cases: 1 run in 1 test processes: 1 passed, 0 skipped, 0 failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tests) + (c.endsAtStart ? " ending at start" : ""));
        QTemporaryDir reports;
        ASSERT_TRUE(reports.isValid());
        QProcessEnvironment env = fixtureEnvironment(reports.path());
        if (c.endsAtStart)
            env.insert(QStringLiteral("CASE_FIXTURE_ENDS_AT_START"), QStringLiteral("1"));
        const QString junit = dir.filePath(QStringLiteral("ctest.xml"));
        QFile::remove(junit);
        const ProgramRun ctest = runProgram(QStringLiteral(TALLMARK_CTEST),
                                            {QStringLiteral("-R"), QString::fromLatin1(c.tests), QStringLiteral("--output-junit"), junit},
                                            env, dir.path(), 120000);
        ASSERT_TRUE(ctest.finished) << shown(ctest);
        if (c.endsAtStart) {
            EXPECT_TRUE(QDir(reports.path()).entryList({QStringLiteral("*.cases")}).isEmpty());
        }

        const QString without = dir.filePath(QStringLiteral("tests-without-cases.txt"));
        {
            QFile file(without);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.without);
        }
        const ProgramRun told = runProgram(kSummary, {reports.path(), QStringLiteral("--ctest-junit"), junit,
                                                      QStringLiteral("--without-cases"), without},
                                           fixtureEnvironment(QString()));
        ASSERT_TRUE(told.finished);
        EXPECT_EQ(told.exitCode, c.exitCode) << shown(told) << "\n--- ctest ---\n" << shown(ctest);
        EXPECT_TRUE(told.out.contains(c.told)) << shown(told);
        EXPECT_TRUE(told.out.endsWith(c.last)) << shown(told);
        if (c.endsAtStart) {
            EXPECT_TRUE(told.out.contains(":\n  CaseFixtureSkippedInSetUp\n")) << shown(told);
        }
        EXPECT_FALSE(told.out.contains("a_missing_program")) << shown(told);
    }

    // A folder without reports, and no word of CTest's on what ran.
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const ProgramRun nothing = runProgram(kSummary, {empty.path()}, fixtureEnvironment(QString()));
    ASSERT_TRUE(nothing.finished);
    EXPECT_EQ(nothing.exitCode, 1) << shown(nothing);
    EXPECT_TRUE(nothing.out.contains(" holds no case report: no test program told what it ran\n")) << shown(nothing);
}

// A run in which CTest ran no test (a pattern that matches none) tested
// nothing: CTest, as the test command runs it, fails it, and so does the
// summary, which says so; a run of a test without cases alone still passes.
TEST(CaseSummary, ARunInWhichCTestRanNoTestFails)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QDir dir(scratch.path());
    {
        QFile file(dir.filePath(QStringLiteral("CTestTestfile.cmake")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("add_test(a_script true)\n");
    }
    const QString without = dir.filePath(QStringLiteral("tests-without-cases.txt"));
    {
        QFile file(without);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a_script\n");
    }
    const struct
    {
        const char *tests;
        int exitCode; // of CTest and of the summary
        const char *told;
    } cases[] = {
        {"^no_such_test$", 1, "CTest ran no test in this run"},
        {"^a_script$", 0, "CTest tests without GoogleTest cases (1): a_script\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tests);
        QTemporaryDir reports;
        ASSERT_TRUE(reports.isValid());
        const QString junit = dir.filePath(QStringLiteral("ctest.xml"));
        QFile::remove(junit);
        // As the test command runs it.
        const ProgramRun ctest =
            runProgram(QStringLiteral(TALLMARK_CTEST),
                       {QStringLiteral("--no-tests=error"), QStringLiteral("-R"), QString::fromLatin1(c.tests),
                        QStringLiteral("--output-junit"), junit},
                       fixtureEnvironment(reports.path()), dir.path());
        ASSERT_TRUE(ctest.finished) << shown(ctest);
        EXPECT_EQ(ctest.exitCode != 0, c.exitCode != 0) << shown(ctest);

        const ProgramRun told = runProgram(kSummary, {reports.path(), QStringLiteral("--ctest-junit"), junit,
                                                      QStringLiteral("--without-cases"), without},
                                           fixtureEnvironment(QString()));
        ASSERT_TRUE(told.finished);
        EXPECT_EQ(told.exitCode, c.exitCode) << shown(told) << "\n--- ctest ---\n" << shown(ctest);
        EXPECT_TRUE(told.out.contains(c.told)) << shown(told);
        EXPECT_TRUE(told.out.endsWith("GoogleTest cases: 0 run in 0 test processes: 0 passed, 0 skipped, 0 failed\n"))
            << shown(told);
    }

    // The summary alone, on CTest's record of a run without tests.
    tallmark::test::CTestRun none;
    const CaseSummary summary = summarizeCaseReports(scratch.path(), &none);
    EXPECT_FALSE(summary.whole()) << summary.text().toStdString();
}

// Two programs' reports: the counts over both, each skip with its reason
// (in the case or in its fixture's set-up), each failure with its program,
// and the counts as the last line of the summary program.
TEST(CaseSummary, CountsTheCasesAndGivesEachSkipItsReason)
{
    QTemporaryDir reports;
    ASSERT_TRUE(reports.isValid());
    const ProgramRun first =
        runFixture(QStringLiteral("CaseFixture.Passes:CaseFixture.Skips:CaseFixture.Fails:CaseFixtureSkippedInSetUp.*"), reports.path());
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(first.exitCode, 1) << shown(first);
    const ProgramRun second = runFixture(QStringLiteral("CaseFixture.Last"), reports.path());
    EXPECT_EQ(second.exitCode, 0) << shown(second);

    const CaseSummary summary = summarizeCaseReports(reports.path());
    EXPECT_TRUE(summary.whole()) << summary.text().toStdString();
    EXPECT_EQ(summary.processes, 2);
    EXPECT_EQ(summary.run, 6);
    EXPECT_EQ(summary.passed, 2);
    EXPECT_EQ(summary.skipped, 3);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.skips, (QStringList{QStringLiteral("CaseFixture.Skips [case_fixture]: no scanner here"),
                                          QStringLiteral("CaseFixtureSkippedInSetUp.First [case_fixture]: no tmpfs here"),
                                          QStringLiteral("CaseFixtureSkippedInSetUp.Second [case_fixture]: no tmpfs here")}));
    EXPECT_EQ(summary.failures, QStringList{QStringLiteral("CaseFixture.Fails [case_fixture]")});

    const ProgramRun told = runProgram(kSummary, {reports.path()}, fixtureEnvironment(QString()));
    ASSERT_TRUE(told.finished);
    EXPECT_EQ(told.exitCode, 0) << shown(told);
    EXPECT_TRUE(told.out.contains("Skipped cases (3):\n  CaseFixture.Skips [case_fixture]: no scanner here\n")) << shown(told);
    EXPECT_TRUE(told.out.endsWith("GoogleTest cases: 6 run in 2 test processes: 2 passed, 3 skipped, 1 failed\n")) << shown(told);
}

// The registration of two programs that give one suite name: CTest stops
// when it reads them, naming the name and both programs; one of them alone
// registers its suites.
TEST(SuiteRegistration, ANameThatTwoProgramsGiveStopsCTest)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QDir dir(scratch.path());
    const QString programA = dir.filePath(QStringLiteral("case_fixture"));
    const QString programB = dir.filePath(QStringLiteral("other_fixture"));
    ASSERT_TRUE(QFile::copy(kFixture, programA));
    ASSERT_TRUE(QFile::copy(kFixture, programB));
    const QProcessEnvironment env = fixtureEnvironment(QString());
    for (const QString &program : {programA, programB}) {
        const ProgramRun registration = runProgram(
            QStringLiteral(TALLMARK_CMAKE),
            {QStringLiteral("-D"), QStringLiteral("TEST_EXECUTABLE=") + program, QStringLiteral("-D"),
             QStringLiteral("CTEST_FILE=") + program + QStringLiteral(".cmake"), QStringLiteral("-D"), QStringLiteral("TEST_LABELS=fixture"),
             QStringLiteral("-D"), QStringLiteral("ISOLATED="), QStringLiteral("-D"), QStringLiteral("TEST_ENVIRONMENT=QT_QPA_PLATFORM=offscreen"),
             QStringLiteral("-P"), QStringLiteral(TALLMARK_SUITES_SCRIPT)},
            env);
        ASSERT_TRUE(registration.finished);
        ASSERT_EQ(registration.exitCode, 0) << shown(registration);
    }
    const auto listWith = [&](const QStringList &programs) {
        QFile file(dir.filePath(QStringLiteral("CTestTestfile.cmake")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString &program : programs)
            file.write("include(\"" + program.toUtf8() + ".cmake\")\n");
        file.close();
        return runProgram(QStringLiteral(TALLMARK_CTEST), {QStringLiteral("-N")}, env, dir.path());
    };

    const ProgramRun alone = listWith({programA});
    ASSERT_TRUE(alone.finished);
    EXPECT_EQ(alone.exitCode, 0) << shown(alone);
    EXPECT_TRUE(alone.out.contains("Test #1: CaseFixture\n")) << shown(alone);
    EXPECT_TRUE(alone.out.contains("Total Tests: 4")) << shown(alone);

    const ProgramRun both = listWith({programA, programB});
    ASSERT_TRUE(both.finished);
    EXPECT_NE(both.exitCode, 0) << shown(both);
    const QString said = QString::fromUtf8(both.out + both.err).simplified();
    EXPECT_TRUE(said.contains(QStringLiteral("The CTest name CaseFixture of %1 is registered by %2 too").arg(programB, programA)))
        << shown(both);
}

// Two sources of one target with helpers of one name (a unity batch would
// join them as overloads) fail the check; distinct names, members of a
// class, declarations and uses pass it.
TEST(UnityHelperNames, OneNameInTwoSourcesOfATargetIsRefused)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QDir dir(scratch.path());
    const auto write = [&](const QString &name, const QByteArray &text) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    };
    const QString a = write(QStringLiteral("BoundsTest.cpp"),
                            "namespace {\n\nQJsonObject rect(qint64 x, qint64 y,\n                 qint64 w, qint64 h)\n{\n"
                            "    return {};\n}\n\n} // namespace\n\nQJsonObject Fixture::element(int type) { return {}; }\n"
                            "QJsonObject surface(int num);\nTEST(Bounds, Wide) { rect(1, 2, 3, 4); }\n");
    const QString b = write(QStringLiteral("ConversionTest.cpp"),
                            "static QJsonObject rect(int x, int y, int w, int h) { return {}; }\n"
                            "QJsonObject Other::element(int type)\n{\n    return {};\n}\n"
                            "QJsonObject surface(int num) { return {}; }\n"
                            "const auto shaped = rect(1, 2, 3, 4);\nQRegularExpression kLine(QStringLiteral(\"(x)\"));\n");
    const QString c = write(QStringLiteral("NamedTest.cpp"), "QJsonObject conversionRect(int x, int y, int w, int h) { return {}; }\n");
    const auto check = [&](const QStringList &sources) {
        QFile listing(dir.filePath(QStringLiteral("listing.txt")));
        EXPECT_TRUE(listing.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString &source : sources)
            listing.write("template_tests\t" + source.toUtf8() + "\n");
        listing.write("other_tests\t" + b.toUtf8() + "\n");
        listing.close();
        return runProgram(QStringLiteral("bash"), {QStringLiteral(TALLMARK_UNITY_NAMES_SCRIPT), listing.fileName()},
                          fixtureEnvironment(QString()));
    };

    const ProgramRun refused = check({a, b});
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1) << shown(refused);
    EXPECT_EQ(refused.out, "template_tests: rect is defined in more than one source: " + a.toUtf8() + " " + b.toUtf8() + "\n")
        << shown(refused);

    const ProgramRun distinct = check({a, c});
    ASSERT_TRUE(distinct.finished);
    EXPECT_EQ(distinct.exitCode, 0) << shown(distinct);
    EXPECT_TRUE(distinct.out.isEmpty()) << shown(distinct);
}

// A definition whose parameters run over lines with a default argument in
// braces ("order = {0, 1}") is a definition like any other.
TEST(UnityHelperNames, ADefaultArgumentInBracesIsNoBody)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QDir dir(scratch.path());
    QFile listing(dir.filePath(QStringLiteral("listing.txt")));
    ASSERT_TRUE(listing.open(QIODevice::WriteOnly));
    QStringList sources;
    for (const QString &name : {QStringLiteral("RulesTest.cpp"), QStringLiteral("InfoTest.cpp")}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("namespace {\n\nRecord recordOf(const Page &page, bool decisive,\n"
                   "                std::vector<int> order = {0, 1, 2})\n{\n    return {};\n}\n\n} // namespace\n");
        sources << file.fileName();
        listing.write("chain_tests\t" + file.fileName().toUtf8() + "\n");
    }
    listing.close();

    const ProgramRun run = runProgram(QStringLiteral("bash"), {QStringLiteral(TALLMARK_UNITY_NAMES_SCRIPT), listing.fileName()},
                                      fixtureEnvironment(QString()));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << shown(run);
    EXPECT_EQ(run.out.toStdString(),
              "chain_tests: recordOf is defined in more than one source: " + sources.join(QLatin1Char(' ')).toStdString() + "\n")
        << shown(run);
}

// The check covers every target of the tree, the libraries and programs of
// the product as well as the tests: the listing it reads names them.
TEST(UnityHelperNames, EveryTargetOfTheTreeIsListed)
{
    QFile listing(QStringLiteral(TALLMARK_UNITY_LISTING));
    ASSERT_TRUE(listing.open(QIODevice::ReadOnly)) << qPrintable(listing.fileName());
    QSet<QString> targets;
    for (const QByteArray &line : listing.readAll().split('\n'))
        if (!line.isEmpty())
            targets.insert(QString::fromUtf8(line.left(line.indexOf('\t'))));
    for (const char *target : {"Corriden", "Baskel", "marlet_objects", "recognition_common", "Quillon", "Pellmor",
                               "trevance_objects", "korvane_pages", "korvane_template_pages", "korvane_template_canvas",
                               "Korvane", "fenwell_core", "ravelin_core", "Dunmore", "platform_os", "standin_server",
                               "Tolvrith", "test_support", "korvane_tour", "testing_tests"})
        EXPECT_TRUE(targets.contains(QString::fromLatin1(target))) << target;
}

// Each test program has settings folders of its own, made for it and gone
// when it ends: a limit one program writes into its settings never reaches
// another running beside it, and nothing is written beside the built
// programs.
TEST(TestMain, EachTestProgramHasSettingsFoldersOfItsOwn)
{
    const QString own = qEnvironmentVariable("TALLMARK_PROGRAM_DIR");
    ASSERT_FALSE(own.isEmpty());
    EXPECT_NE(QDir(own).canonicalPath(), QDir(QStringLiteral(TALLMARK_BIN_DIR)).canonicalPath());

    const auto folderOf = [](const ProgramRun &run, const QByteArray &label) {
        for (const QByteArray &line : run.out.split('\n'))
            if (line.startsWith(label))
                return QString::fromUtf8(line.mid(label.size()));
        return QString();
    };
    QStringList programs, configs;
    for (int run = 0; run < 2; ++run) {
        QTemporaryDir reports;
        const ProgramRun fixture = runFixture(QStringLiteral("CaseFixture.WritesItsSettings"), reports.path());
        ASSERT_TRUE(fixture.finished);
        ASSERT_EQ(fixture.exitCode, 0) << shown(fixture);
        EXPECT_TRUE(fixture.out.contains("settings found: no")) << shown(fixture);
        programs << folderOf(fixture, "program folder: ");
        configs << folderOf(fixture, "config folder: ");
        ASSERT_FALSE(programs.last().isEmpty()) << shown(fixture);
        EXPECT_NE(programs.last(), own);
        EXPECT_NE(configs.last(), qEnvironmentVariable("XDG_CONFIG_HOME"));
        EXPECT_FALSE(QFileInfo::exists(programs.last())) << "left behind: " << programs.last().toStdString();
        EXPECT_FALSE(QFileInfo::exists(configs.last())) << "left behind: " << configs.last().toStdString();
    }
    EXPECT_NE(programs.at(0), programs.at(1));
}


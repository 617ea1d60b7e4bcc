// child_reports_probe: cases that start processes making sanitizer reports,
// run by ChildReportsTest, which looks at how this program tells them. Not a
// test program of its own: most of its cases are meant to fail.
#include "WaitUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString kMaker = QStringLiteral(TALLMARK_BIN_DIR "/report_maker");

void runToItsEnd(const QStringList &args)
{
    QProcess p;
    p.start(kMaker, args);
    ASSERT_TRUE(p.waitForFinished(60000));
}

} // namespace

TEST(ChildReportsProbe, AChildLeaks) { runToItsEnd({QStringLiteral("leak")}); }

TEST(ChildReportsProbe, AChildOverflows) { runToItsEnd({QStringLiteral("overflow")}); }

TEST(ChildReportsProbe, AChildEndsClean) { runToItsEnd({QStringLiteral("clean")}); }

TEST(ChildReportsProbe, AnApplicationEndsClean) { runToItsEnd({QStringLiteral("app-clean")}); }

// Lost in a slot that the application's event loop calls: under Qt's frames.
TEST(ChildReportsProbe, AnApplicationLeaksInATimersSlot) { runToItsEnd({QStringLiteral("app-slot-leak")}); }

// The child dies while its sanitizer starts a report: the report is empty.
TEST(ChildReportsProbe, AChildIsKilledWhileItReports) { runToItsEnd({QStringLiteral("killed-reporting")}); }

// The child's report is begun when the case ends and written over a while
// by a process that the look at the processes of the case does not find (it
// shows no sanitizer options): the report is read once its writer has
// ended, whole.
TEST(ChildReportsProbe, AChildReportsWhileTheCaseEnds)
{
    qint64 pid = 0;
    ASSERT_TRUE(QProcess::startDetached(kMaker, {QStringLiteral("reporting-unseen"), QStringLiteral("1500")}, QString(),
                                        &pid));
    // The folder the case's processes report to, from the options they get
    // (the last log_path counts).
    QString folder;
    QRegularExpressionMatchIterator paths =
        QRegularExpression(QStringLiteral("log_path=([^:]*)/asan")).globalMatch(qEnvironmentVariable("ASAN_OPTIONS"));
    while (paths.hasNext())
        folder = paths.next().captured(1);
    ASSERT_FALSE(folder.isEmpty());
    const auto begun = [&] {
        for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files))
            if (f.fileName().endsWith(QStringLiteral(".%1").arg(pid)) && f.size() > 0)
                return true;
        return false;
    };
    ASSERT_TRUE(tallmark::test::waitUntil(begun, 30000)) << "the child did not begin its report";
}

// The case is over before the detached child leaks.
TEST(ChildReportsProbe, ADetachedChildLeaksAfterTheCase)
{
    ASSERT_TRUE(QProcess::startDetached(kMaker, {QStringLiteral("leak-later"), QStringLiteral("500")}));
}

class ChildReportsProbeSuite : public ::testing::Test
{
public:
    static void SetUpTestSuite() { runToItsEnd({QStringLiteral("leak")}); }
};

TEST_F(ChildReportsProbeSuite, Passes) { SUCCEED(); }

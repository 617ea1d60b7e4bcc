// child_reports_probe: cases that start processes making sanitizer reports,
// run by ChildReportsTest, which looks at how this program tells them. Not a
// test program of its own: most of its cases are meant to fail.
#include <QProcess>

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

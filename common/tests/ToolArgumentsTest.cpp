// Our own tools that take a folder or a file by position answer "--help" with
// their usage, and refuse any other word that starts with "-" with an exit
// code other than 0; either way they write nothing (taken as a folder, the
// word would have made a folder of that name where they were started).
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ToolRun
{
    bool ended = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QStringList left; // what the run left in the folder it was started in
};

ToolRun runTool(const QString &tool, const QStringList &args)
{
    QTemporaryDir cwd;
    ToolRun r;
    if (!cwd.isValid())
        return r;
    QProcess p;
    p.setWorkingDirectory(cwd.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TALLMARK_BIN_DIR "/") + tool, args);
    r.ended = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit;
    if (!r.ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.left = QDir(cwd.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return r;
}

struct Tool
{
    const char *program;
    QStringList before; // the words that come first (a command)
};

const Tool kTools[] = {
    {"tallmark-demo-scans", {}},
    {"draw_template_example_pictures", {}},
    {"tallmark-test-summary", {}},
    {"tallmark-package", {}},
    {"tallmark-package", {QStringLiteral("keygen")}},
    {"tallmark-package", {QStringLiteral("build"), QStringLiteral("folder")}},
    {"korvane_tour", {}},
};

TEST(ToolArguments, HelpGivesTheUsageAndWritesNothing)
{
    for (const Tool &tool : kTools) {
        for (const QString &help : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const QStringList args = tool.before + QStringList{help};
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(QString::fromLatin1(tool.program), args.join(QLatin1Char(' '))).toStdString());
            const ToolRun r = runTool(QString::fromLatin1(tool.program), args);
            ASSERT_TRUE(r.ended) << r.out.constData() << r.err.constData();
            EXPECT_EQ(r.exitCode, 0) << r.err.constData();
            EXPECT_TRUE(r.out.startsWith(QByteArray("usage: ") + tool.program)) << r.out.constData();
            EXPECT_EQ(r.left.join(QLatin1Char(' ')).toStdString(), "") << r.out.constData();
        }
    }
}

TEST(ToolArguments, AnotherWordStartingWithADashIsRefusedAndNothingIsWritten)
{
    for (const Tool &tool : kTools) {
        for (const QString &word : {QStringLiteral("-o"), QStringLiteral("--output"), QStringLiteral("-")}) {
            const QStringList args = tool.before + QStringList{word};
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(QString::fromLatin1(tool.program), args.join(QLatin1Char(' '))).toStdString());
            const ToolRun r = runTool(QString::fromLatin1(tool.program), args);
            ASSERT_TRUE(r.ended) << r.out.constData() << r.err.constData();
            EXPECT_NE(r.exitCode, 0);
            EXPECT_TRUE(r.err.contains(word.toUtf8() + " is no option of this tool")) << r.err.constData();
            EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
            EXPECT_EQ(r.left.join(QLatin1Char(' ')).toStdString(), "");
        }
    }
}

// An option that takes a value takes the next word, whatever it starts with,
// or what follows "=" in its own word; given last, without one, it is
// refused and nothing is written.
TEST(ToolArguments, AnOptionsValueIsTheNextWordAndItsLackIsRefused)
{
    QTemporaryDir reports;
    ASSERT_TRUE(reports.isValid());
    const struct
    {
        QStringList args;
        bool refused;
        const char *said;
    } cases[] = {
        // The record named "-x" is read as a file (and is not there).
        {{reports.path(), QStringLiteral("--ctest-junit"), QStringLiteral("-x")}, false,
         "CTest's record of the tests it ran (-x) cannot be read"},
        // ... or what follows "=" in the option's word.
        {{reports.path(), QStringLiteral("--ctest-junit=-x")}, false, "CTest's record of the tests it ran (-x) cannot be read"},
        {{reports.path(), QStringLiteral("--ctest-junit")}, true, "--ctest-junit takes a value; nothing was written"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = runTool(QStringLiteral("tallmark-test-summary"), c.args);
        ASSERT_TRUE(r.ended) << r.out.constData() << r.err.constData();
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE((c.refused ? r.err : r.out).contains(c.said)) << r.out.constData() << r.err.constData();
        EXPECT_EQ(r.left.join(QLatin1Char(' ')).toStdString(), "");
    }
}

} // namespace

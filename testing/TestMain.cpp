// GoogleTest entry point for every test program: creates the Qt application
// object first, so widgets, event loops and network access work in tests.
// The case recorder fails a case that ends the program early or hangs, and
// tells what ran (CaseRecorder.h).
#include "CaseRecorder.h"
#include "ChildReports.h"
#include "LogCapture.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's settings (Application.ini in the program folder) and the
    // user's (launch.ini in the configuration folder) are this test
    // program's own, in folders made for it and gone when it ends: test
    // programs run side by side, and a limit one of them sets for a moment
    // must never reach another, nor anything be written beside the built
    // programs. The programs a test starts inherit them unless it gives its
    // own.
    QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/tallmark-test-settings.XXXXXX"));
    if (settings.isValid()) {
        QDir(settings.path()).mkpath(QStringLiteral("program"));
        QDir(settings.path()).mkpath(QStringLiteral("config"));
        qputenv("TALLMARK_PROGRAM_DIR", QFile::encodeName(settings.filePath(QStringLiteral("program"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.filePath(QStringLiteral("config"))));
    }
    QApplication app(argc, argv);
    // Machine text (numbers in files and JSON) never follows the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    tallmark::test::LogCapture::install();
    ::testing::InitGoogleTest(&argc, argv);
    tallmark::test::installCaseRecorder(argv[0]);
    // After the recorder: its case end runs first, so a child's report is in
    // the result the recorder keeps.
    tallmark::test::watchChildSanitizerReports();
    const int result = RUN_ALL_TESTS();
    tallmark::test::caseRecorderFinished(result);
    return result;
}

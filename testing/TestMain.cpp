// GoogleTest entry point for every test program: creates the Qt application
// object first, so widgets, event loops and network access work in tests.
// The case recorder fails a case that ends the program early or hangs, and
// tells what ran (CaseRecorder.h).
#include "CaseRecorder.h"
#include "ChildReports.h"
#include "LogCapture.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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

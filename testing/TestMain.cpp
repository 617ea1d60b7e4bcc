// GoogleTest entry point for every test program: creates the Qt application
// object first, so widgets, event loops and network access work in tests.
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
    tallmark::test::watchChildSanitizerReports();
    return RUN_ALL_TESTS();
}

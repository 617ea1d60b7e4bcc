// tallmark-test-summary FOLDER [--ctest-junit FILE [--without-cases FILE]]:
// tells what the test programs that wrote their case reports into FOLDER ran
// (scripts/test runs it after ctest). With CTest's JUnit record of the run
// (ctest --output-junit), every CTest test that ran must have left a report,
// but those the list of tests without GoogleTest cases names. Exit code 1
// when a program ended before its last case (a case that exited, hung or
// crashed) or hung outside its cases, when a test that ran left no report,
// when CTest's record says it ran no test at all, or when the folder holds
// no report and no CTest record says why;
// whatever CTest made of it; 0 otherwise.
#include "TestSummary.h"
#include "ToolArguments.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    static const char usage[] =
        "usage: tallmark-test-summary CASE-REPORT-FOLDER [--ctest-junit FILE [--without-cases FILE]]\n";
    const tallmark::tool::Arguments args =
        tallmark::tool::readArguments(argc, argv, {}, {"--ctest-junit", "--without-cases"});
    const int answered = tallmark::tool::answerHelpOrUnknown(args, "tallmark-test-summary", usage);
    if (answered >= 0)
        return answered;
    const QString junit = QFile::decodeName(tallmark::tool::optionValue(args, "--ctest-junit").c_str());
    const QString withoutCases = QFile::decodeName(tallmark::tool::optionValue(args, "--without-cases").c_str());
    if (args.positions.size() != 1 || (junit.isEmpty() && !withoutCases.isEmpty())) {
        std::fputs(usage, stderr);
        return 2;
    }
    tallmark::test::CTestRun ctest;
    if (!junit.isEmpty())
        ctest = tallmark::test::readCTestRun(junit, withoutCases);
    const tallmark::test::CaseSummary summary = tallmark::test::summarizeCaseReports(
        QFile::decodeName(args.positions[0].c_str()), junit.isEmpty() ? nullptr : &ctest);
    std::fputs(summary.text().toUtf8().constData(), stdout);
    return summary.whole() ? 0 : 1;
}

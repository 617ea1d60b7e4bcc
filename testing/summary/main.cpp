// tallmark-test-summary FOLDER: tells what the test programs that wrote their
// case reports into FOLDER ran (scripts/test runs it after ctest). Exit code
// 1 when a program ended before its last case (a case that exited, hung or
// crashed), whatever CTest made of it; 0 otherwise.
#include "TestSummary.h"
#include "ToolArguments.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    static const char usage[] = "usage: tallmark-test-summary CASE-REPORT-FOLDER\n";
    const tallmark::tool::Arguments args = tallmark::tool::readArguments(argc, argv);
    const int answered = tallmark::tool::answerHelpOrUnknown(args, "tallmark-test-summary", usage);
    if (answered >= 0)
        return answered;
    if (args.positions.size() != 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    const tallmark::test::CaseSummary summary =
        tallmark::test::summarizeCaseReports(QFile::decodeName(args.positions[0].c_str()));
    std::fputs(summary.text().toUtf8().constData(), stdout);
    return summary.whole() ? 0 : 1;
}

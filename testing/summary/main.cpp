// tallmark-test-summary FOLDER: tells what the test programs that wrote their
// case reports into FOLDER ran (scripts/test runs it after ctest). Exit code
// 1 when a program ended before its last case (a case that exited, hung or
// crashed), whatever CTest made of it; 0 otherwise.
#include "TestSummary.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tallmark-test-summary CASE-REPORT-FOLDER\n");
        return 2;
    }
    const tallmark::test::CaseSummary summary = tallmark::test::summarizeCaseReports(QFile::decodeName(argv[1]));
    std::fputs(summary.text().toUtf8().constData(), stdout);
    return summary.whole() ? 0 : 1;
}

// tallmark-test-summary FOLDER [--ctest-junit FILE [--without-cases FILE]]:
// tells what the test programs that wrote their case reports into FOLDER ran
// (scripts/test runs it after ctest). With CTest's JUnit record of the run
// (ctest --output-junit), every CTest test that ran must have left a report,
// but those the list of tests without GoogleTest cases names. Exit code 1
// when a program ended before its last case (a case that exited, hung or
// crashed) or hung outside its cases, when a test that ran left no report,
// or when the folder holds no report and no CTest record says why;
// whatever CTest made of it; 0 otherwise.
#include "TestSummary.h"

#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tallmark-test-summary CASE-REPORT-FOLDER [--ctest-junit FILE [--without-cases FILE]]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    QString junit;
    QString withoutCases;
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc)
            return usage();
        if (std::strcmp(argv[i], "--ctest-junit") == 0)
            junit = QFile::decodeName(argv[i + 1]);
        else if (std::strcmp(argv[i], "--without-cases") == 0)
            withoutCases = QFile::decodeName(argv[i + 1]);
        else
            return usage();
    }
    if (junit.isEmpty() && !withoutCases.isEmpty())
        return usage();
    tallmark::test::CTestRun ctest;
    if (!junit.isEmpty())
        ctest = tallmark::test::readCTestRun(junit, withoutCases);
    const tallmark::test::CaseSummary summary =
        tallmark::test::summarizeCaseReports(QFile::decodeName(argv[1]), junit.isEmpty() ? nullptr : &ctest);
    std::fputs(summary.text().toUtf8().constData(), stdout);
    return summary.whole() ? 0 : 1;
}

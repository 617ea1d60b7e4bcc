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
#include "ToolArguments.h"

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
    static const char usageText[] =
        "usage: tallmark-test-summary CASE-REPORT-FOLDER [--ctest-junit FILE [--without-cases FILE]]\n";
    QString folder;
    QString junit;
    QString withoutCases;
    bool positionsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        const bool valued = !positionsOnly
                            && (std::strcmp(word, "--ctest-junit") == 0 || std::strcmp(word, "--without-cases") == 0);
        if (valued) {
            if (i + 1 >= argc)
                return usage();
            (std::strcmp(word, "--ctest-junit") == 0 ? junit : withoutCases) = QFile::decodeName(argv[++i]);
        } else if (!positionsOnly && std::strcmp(word, "--") == 0) {
            positionsOnly = true;
        } else if (!positionsOnly && word[0] == '-') {
            // --help, or a word that is no option of the tool (refused
            // before anything is read or written).
            char *one[] = {argv[0], argv[i], nullptr};
            const tallmark::tool::Arguments args = tallmark::tool::readArguments(2, one);
            const int answered = tallmark::tool::answerHelpOrUnknown(args, "tallmark-test-summary", usageText);
            return answered >= 0 ? answered : usage();
        } else if (folder.isEmpty()) {
            folder = QFile::decodeName(word);
        } else {
            return usage();
        }
    }
    if (folder.isEmpty() || (junit.isEmpty() && !withoutCases.isEmpty()))
        return usage();
    tallmark::test::CTestRun ctest;
    if (!junit.isEmpty())
        ctest = tallmark::test::readCTestRun(junit, withoutCases);
    const tallmark::test::CaseSummary summary =
        tallmark::test::summarizeCaseReports(folder, junit.isEmpty() ? nullptr : &ctest);
    std::fputs(summary.text().toUtf8().constData(), stdout);
    return summary.whole() ? 0 : 1;
}

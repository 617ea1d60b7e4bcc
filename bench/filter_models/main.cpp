// Builds the school and class lists of the scan pages over student lists of
// 2,500 to 40,000 students in 200 schools (the 10,000-student case is the
// reference) and changes the chosen school 20 times; prints the median thread
// CPU time of each step and the ratio to the next size down, which stays near
// 2 when the work grows linearly.
#include "BanjiExtModel.h"
#include "BanjiKaochangModel.h"
#include "SchoolExtModel.h"
#include "SchoolModel.h"
#include "ThreadCpuTime.h"
#include "ToolArguments.h"

#include <QCoreApplication>
#include <QStandardItemModel>

#include <cstdio>

namespace {

void fill(QStandardItemModel &model, int students, int schools)
{
    model.clear();
    model.setColumnCount(24);
    model.setRowCount(students);
    for (int r = 0; r < students; ++r) {
        const int school = (r * 7919) % schools;
        model.setData(model.index(r, 7), QString::number(school + 1));
        model.setData(model.index(r, 8), QStringLiteral("学校%1").arg(school + 1));
        model.setData(model.index(r, 11), QStringLiteral("%1班").arg(r % 12 + 1));
        model.setData(model.index(r, 19), QStringLiteral("%1").arg(r % 40 + 101));
    }
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] = "usage: bench_filter_models   (no arguments)\n";
    const int answered = tallmark::tool::readNumberArguments(argc, argv, {}, "bench_filter_models", usage);
    if (answered >= 0)
        return answered;
    QCoreApplication app(argc, argv);
    const int schools = 200;
    double lastBuild = 0;
    double lastChange = 0;
    std::printf("%8s %12s %8s %14s %8s\n", "students", "build ms", "ratio", "20 changes ms", "ratio");
    for (int students : {2500, 5000, 10000, 20000, 40000}) {
        QStandardItemModel model;
        fill(model, students, schools);
        int rows = 0;
        const double build = tallmark::test::medianThreadCpuMs(5, [&] {
            SchoolModel school;
            SchoolExtModel schoolExt;
            BanjiKaochangModel banji;
            BanjiExtModel banjiExt;
            schoolExt.setSourceModel(&school);
            banjiExt.setSourceModel(&banji);
            school.setSourceModel(&model);
            banji.setSourceModel(&model);
            rows = schoolExt.rowCount() + banjiExt.rowCount();
        });
        SchoolModel school;
        BanjiKaochangModel banji;
        BanjiExtModel banjiExt;
        school.setSourceModel(&model);
        banjiExt.setSourceModel(&banji);
        banji.setSourceModel(&model);
        rows = banjiExt.rowCount();
        const double change = tallmark::test::medianThreadCpuMs(5, [&] {
            for (int i = 0; i < 20; ++i) {
                banji.setSchoolId(QString::number(i * 10 + 1));
                rows = banjiExt.rowCount();
            }
        });
        std::printf("%8d %12.2f %8.2f %14.2f %8.2f   (%d classes in the last school)\n", students, build,
                    lastBuild > 0 ? build / lastBuild : 0.0, change, lastChange > 0 ? change / lastChange : 0.0,
                    rows);
        lastBuild = build;
        lastChange = change;
    }
    return 0;
}

// tallmark-demo-scans OUT_DIR: writes the demo scan folders. OUT_DIR/import
// holds sheets of the demo own-card template for the import source; the scan
// daemon's folder back-end scans OUT_DIR/scanner. Each folder has a
// truth.json naming every file, the student drawn on it, the paper it
// belongs to and the status the recognition must give it, with the counts
// the result page must then show.
//
// The sheets are for the subjects of the scanning demo exams (students
// identified by their student number) and draw the platform's own card.

#include "DemoData.h"
#include "ScanRoutes.h"

#include "cards/OtherLayoutCard.h"
#include "owncard/FilledCard.h"
#include "owncard/OwnCardSheets.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>

namespace oc = tallmark::test::owncard;

namespace {

struct Writer
{
    QString folder;
    QJsonArray sheets;
    int number = 0;
    int papers = 0, normal = 0, absent = 0, exceptions = 0;
    bool ok = true;

    QString suffix = QStringLiteral("jpg");
    QString next()
    {
        return QStringLiteral("%1.%2").arg(++number, 4, 10, QLatin1Char('0')).arg(suffix);
    }
    void write(const cv::Mat &image, const QJsonObject &what)
    {
        const QString name = next();
        ok = cv::imwrite(QDir(folder).filePath(name).toStdString(), image, {cv::IMWRITE_JPEG_QUALITY, 90}) && ok;
        QJsonObject o = what;
        o.insert(QStringLiteral("file"), name);
        sheets.append(o);
    }
    void count(const QString &status)
    {
        ++papers;
        if (status == QLatin1String("normal"))
            ++normal;
        else if (status == QLatin1String("absent"))
            ++absent;
        else
            ++exceptions;
    }
    bool finish(const QJsonObject &about)
    {
        QJsonObject truth = about;
        truth.insert(QStringLiteral("sheets"), sheets);
        truth.insert(QStringLiteral("expected"), QJsonObject{{"papers", papers},
                                                             {"normal", normal},
                                                             {"absent", absent},
                                                             {"exceptions", exceptions}});
        QSaveFile f(QDir(folder).filePath(QStringLiteral("truth.json")));
        return ok && f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(truth).toJson()) > 0 && f.commit();
    }
};

class Sheets
{
public:
    Sheets() : base(standin::demo::ownCardTruth()), card(oc::makeFilledCard(base)) {}

    cv::Mat side(const oc::CardTruth &truth, int surfacePosition, bool marks = true)
    {
        oc::SheetRequest request;
        request.surfacePosition = surfacePosition;
        request.dpi = 150;
        request.marks = marks;
        request.filler = marks;
        if (marks)
            request.draw = [&](cv::Mat &upright, double s0) {
                oc::drawFilledSurface(card, truth, surfacePosition, upright, s0);
            };
        return oc::renderSheet(card, request).image;
    }
    oc::CardTruth student(const QString &number, bool absent = false) const
    {
        oc::CardTruth t = base;
        t.examNumber = t.expectedExamNumber = number.toStdString();
        t.emptyColumns.clear();
        t.absent = absent;
        return t;
    }
    int surfaces() const { return int(card.surfaces.size()); }

    // A whole paper: every side of the card.
    void paper(Writer &w, const QString &number, const QString &kind, const QString &status, bool absent = false)
    {
        const oc::CardTruth t = student(number, absent);
        for (int s = 0; s < surfaces(); ++s)
            w.write(side(t, s), QJsonObject{{"kind", kind}, {"student", number}, {"surface", s + 1},
                                            {"paper", w.papers + 1}, {"status", status}});
        w.count(status);
    }

private:
    oc::CardTruth base;
    QLNFMarkCardStruct card;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tallmark-demo-scans OUT_DIR [BULK_PAPERS_IN_IMPORT]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int extraNormal = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    // TALLMARK_DEMO_SCAN_FORMAT=png writes lossless pages instead of JPEG scans.
    const QString suffix = qEnvironmentVariable("TALLMARK_DEMO_SCAN_FORMAT") == QLatin1String("png") ? QStringLiteral("png")
                                                                                                     : QStringLiteral("jpg");
    Writer import;
    import.folder = QDir(out).filePath(QStringLiteral("import"));
    Writer scanner;
    scanner.folder = QDir(out).filePath(QStringLiteral("scanner"));
    import.suffix = scanner.suffix = suffix;
    for (Writer *w : {&import, &scanner}) {
        QDir(w->folder).removeRecursively();
        if (!QDir().mkpath(w->folder)) {
            std::fprintf(stderr, "tallmark-demo-scans: cannot make %s\n", qPrintable(w->folder));
            return 1;
        }
    }
    const QList<standin::demo::Student> roster = standin::demo::demoStudents();
    Sheets sheets;

    // The import folder: every kind of paper.
    for (int i = 1; i <= 4; ++i)
        sheets.paper(import, roster.at(i).userCode, QStringLiteral("normal"), QStringLiteral("normal"));
    sheets.paper(import, roster.at(5).userCode, QStringLiteral("absent"), QStringLiteral("absent"), true);
    // The same student twice: both papers are duplicates.
    sheets.paper(import, roster.at(0).userCode, QStringLiteral("duplicate"), QStringLiteral("试卷重复"));
    sheets.paper(import, roster.at(0).userCode, QStringLiteral("duplicate"), QStringLiteral("试卷重复"));
    sheets.paper(import, QStringLiteral("20991234"), QStringLiteral("not in the roster"), QStringLiteral("考生未找到"));
    {   // A page of another subject's card.
        const cv::Mat other = tallmark::test::renderOtherLayoutCard(standin::demo::thirdCardPage().card);
        import.write(other, QJsonObject{{"kind", "other subject"}, {"paper", import.papers + 1}, {"status", QStringLiteral("考试科目异常")}});
        import.count(QStringLiteral("考试科目异常"));
    }
    {   // Only the first side of a two-sided paper.
        const QString number = roster.at(6).userCode;
        import.write(sheets.side(sheets.student(number), 0),
                     QJsonObject{{"kind", "missing page"}, {"student", number}, {"surface", 1},
                                 {"paper", import.papers + 1}, {"status", QStringLiteral("题卡缺页")}});
        import.count(QStringLiteral("题卡缺页"));
    }
    import.write(sheets.side(sheets.student(QString()), 0, false),
                 QJsonObject{{"kind", "blank"}, {"paper", import.papers + 1}, {"status", QStringLiteral("识别失败")}});
    import.count(QStringLiteral("识别失败"));
    // Bulk normal papers for long runs (students in turn, so they repeat
    // beyond the roster's size and then read as duplicates).
    for (int i = 0; i < extraNormal; ++i) {
        const int s = 10 + i % (roster.size() - 10);
        sheets.paper(import, roster.at(s).userCode, QStringLiteral("bulk"),
                     i < roster.size() - 10 ? QStringLiteral("normal") : QStringLiteral("试卷重复"));
    }

    // The scanner folder: other students, one absent.
    for (int i = 20; i < 25; ++i)
        sheets.paper(scanner, roster.at(i).userCode, QStringLiteral("normal"), QStringLiteral("normal"));
    sheets.paper(scanner, roster.at(25).userCode, QStringLiteral("absent"), QStringLiteral("absent"), true);

    const QJsonObject about{{"template", "the platform's own card of the demo (two sides)"},
                            {"subjects", QJsonArray{standin::demo::kTermSubjectByClass, standin::demo::kTermSubjectByRoom,
                                                    standin::demo::kNumericSubjectId}},
                            {"studentIDType", 2},
                            {"note", "students are drawn by their student number (userCode) in the exam-number grid"}};
    if (!import.finish(about) || !scanner.finish(about)) {
        std::fprintf(stderr, "tallmark-demo-scans: cannot write the sheets under %s\n", qPrintable(out));
        return 1;
    }
    std::printf("demo scans: %d sheets (%d papers) in %s, %d sheets (%d papers) in %s\n", import.number, import.papers,
                qPrintable(import.folder), scanner.number, scanner.papers, qPrintable(scanner.folder));
    return 0;
}

// tallmark-demo-scans OUT_DIR [BULK_PAPERS_IN_IMPORT]: writes the demo scan
// folders. OUT_DIR/import holds sheets of the demo own-card template for the
// import source; the scan daemon's folder back-end scans OUT_DIR/scanner. Each folder has a
// truth.json naming every file, the student drawn on it, the paper it
// belongs to and the status the recognition must give it, with the counts
// the result page must then show.
//
// The truth is what the scanning library makes of the sheets when each
// folder is scanned as one batch: all papers of one roster student in a
// batch are one paper, a duplicate; a page that is not of the own card
// cannot be located and is a recognition failure; a blank sheet belongs to
// no paper ("paper" 0) and is not counted.
//
// The sheets are for the subjects of the scanning demo exams (students
// identified by their student number) and draw the platform's own card.
//
// Written again (the run command does so at every start), a folder is
// replaced only when it holds nothing but what an earlier run wrote: the
// demo's sheets, each with the very bytes this run makes under its name
// (they are the same at every run), and a truth.json of ours that names no
// other file. A folder that holds anything else, such as sheets a user put
// there (under names in any encoding: the folder is read by the bytes of
// its names; also when the user listed them in its truth.json, with their
// bytes), is left as it is and named on stderr: nothing of it is removed or
// overwritten, and only files an earlier run wrote are ever removed. The sheets are made in a staging folder first, so
// a run killed half-way leaves the folders as they were.

#include "DemoData.h"
#include "ScanRoutes.h"

#include "cards/OtherLayoutCard.h"
#include "owncard/FilledCard.h"
#include "owncard/OwnCardSheets.h"
#include "os/FileNameOrder.h"
#include "os/FolderNames.h"
#include "ToolArguments.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSaveFile>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oc = tallmark::test::owncard;

namespace {

struct Writer
{
    QString folder;
    QJsonArray sheets;
    int number = 0;
    int papers = 0;
    QMap<int, QString> statusOfPaper;
    QMap<QString, int> paperOfStudent; // roster students drawn so far
    bool ok = true;

    QString suffix = QStringLiteral("jpg");
    QString next()
    {
        return QStringLiteral("%1.%2").arg(++number, 4, 10, QLatin1Char('0')).arg(suffix);
    }
    void write(const cv::Mat &image, const QJsonObject &what)
    {
        const QString name = next();
        std::vector<uchar> bytes;
        QFile out(QDir(folder).filePath(name));
        ok = cv::imencode("." + suffix.toStdString(), image, bytes, {cv::IMWRITE_JPEG_QUALITY, 90})
             && out.open(QIODevice::WriteOnly)
             && out.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size())
             && out.flush() && ok;
        QJsonObject o = what;
        o.insert(QStringLiteral("file"), name);
        // What was written, so that a later run knows the file for its own.
        o.insert(QStringLiteral("sha256"),
                 QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.data()),
                                                                                      int(bytes.size())),
                                                              QCryptographicHash::Sha256)
                                         .toHex()));
        sheets.append(o);
    }
    // A new paper with its status; its number.
    int newPaper(const QString &status)
    {
        statusOfPaper.insert(++papers, status);
        return papers;
    }
    // The paper the sheets of a roster student go to: a new one for the
    // student's first, else the student's earlier paper, which the later
    // sheets then make a duplicate.
    int paperOfRosterStudent(const QString &number, const QString &status)
    {
        const auto earlier = paperOfStudent.constFind(number);
        if (earlier == paperOfStudent.cend())
            return paperOfStudent[number] = newPaper(status);
        statusOfPaper[*earlier] = QStringLiteral("试卷重复");
        return *earlier;
    }
    bool finish(const QJsonObject &about)
    {
        // A paper's status is known once all its sheets are drawn.
        QJsonArray out;
        for (const QJsonValue &v : sheets) {
            QJsonObject o = v.toObject();
            const int paper = o.value(QStringLiteral("paper")).toInt();
            if (paper > 0)
                o.insert(QStringLiteral("status"), statusOfPaper.value(paper));
            out.append(o);
        }
        int normal = 0, absent = 0, exceptions = 0;
        for (const QString &status : statusOfPaper)
            ++(status == QLatin1String("normal") ? normal : status == QLatin1String("absent") ? absent : exceptions);
        QJsonObject truth = about;
        truth.insert(QStringLiteral("sheets"), out);
        truth.insert(QStringLiteral("expected"), QJsonObject{{"papers", int(statusOfPaper.size())},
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

    // A whole paper: every side of the card. A student of the roster is
    // found by the number; another number reads as a student not found.
    void paper(Writer &w, const QString &number, const QString &kind, const QString &status, bool absent = false,
               bool inRoster = true)
    {
        const oc::CardTruth t = student(number, absent);
        const int paper = inRoster ? w.paperOfRosterStudent(number, status) : w.newPaper(status);
        for (int s = 0; s < surfaces(); ++s)
            w.write(side(t, s), QJsonObject{{"kind", kind}, {"student", number}, {"surface", s + 1},
                                            {"paper", paper}, {"status", status}});
    }

private:
    oc::CardTruth base;
    QLNFMarkCardStruct card;
};

QByteArray sha256Of(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return QByteArray();
    return hash.result().toHex();
}

bool sameBytes(const QString &a, const QString &b)
{
    const QByteArray ha = sha256Of(a);
    return !ha.isEmpty() && ha == sha256Of(b);
}

bool isPlainFile(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every entry of a folder by the bytes of its name, hidden ones and names a
// QString cannot hold included ("." and ".." left out). Qt's listings pass
// over a name that does not decode: a file of the user's under a GBK name
// would be neither seen nor spared. False when the folder cannot be read.
bool rawEntries(const QByteArray &folder, QList<QByteArray> *names)
{
    DIR *d = ::opendir(folder.constData());
    if (!d)
        return false;
    int failed = 0;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) {
            failed = errno;
            break;
        }
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names->append(name);
    }
    ::closedir(d);
    return failed == 0;
}

// What an earlier run wrote into a target folder, and what else is there.
struct TargetContents
{
    bool folder = false;     // the target is a folder of its own
    QList<QByteArray> own;   // entries an earlier run wrote (truth.json included)
    QStringList foreign;     // the others, as the user reads their names
};

// The entries of target that an earlier run did not write (the target
// itself when it is not a folder of its own, or cannot be read). A sheet is
// the run's own while it has the very bytes this run makes under its name
// (the demo's sheets are the same at every run): what a truth.json says of
// a file vouches for nothing, since a user may list sheets of their own
// there with their bytes. The truth.json is the run's own while it is one
// of ours that names no file but the demo's sheets.
TargetContents contentsOf(const QString &target, const QString &staged)
{
    TargetContents contents;
    const QByteArray raw = QFile::encodeName(target);
    struct stat st;
    if (::lstat(raw.constData(), &st) != 0)
        return contents;
    QList<QByteArray> names;
    if (!S_ISDIR(st.st_mode) || !rawEntries(raw, &names)) {
        contents.foreign << platform::shownName(raw.mid(raw.lastIndexOf('/') + 1));
        return contents;
    }
    contents.folder = true;
    const QByteArray truthName("truth.json");
    // The demo's sheets, as this run made them.
    const QByteArray stagedRaw = QFile::encodeName(staged);
    const auto isDemoSheet = [&](const QByteArray &name) {
        return name != truthName && !name.contains('/') && isPlainFile(stagedRaw + '/' + name);
    };
    bool truthIsOurs = false;
    {
        QFile f(QDir(target).filePath(QString::fromLatin1(truthName)));
        if (isPlainFile(raw + '/' + truthName) && f.open(QIODevice::ReadOnly)) {
            const QJsonObject truth = QJsonDocument::fromJson(f.readAll()).object();
            truthIsOurs = truth.value(QStringLiteral("sheets")).isArray() && truth.value(QStringLiteral("expected")).isObject();
            for (const QJsonValue &v : truth.value(QStringLiteral("sheets")).toArray())
                truthIsOurs = truthIsOurs && isDemoSheet(QFile::encodeName(v.toObject().value(QStringLiteral("file")).toString()));
        }
    }
    // Named in the order a folder's files are fed and shown.
    std::sort(names.begin(), names.end(), [](const QByteArray &a, const QByteArray &b) {
        const int c = platform::compareFileNames(platform::shownName(a), platform::shownName(b));
        return c != 0 ? c < 0 : a < b;
    });
    for (const QByteArray &name : qAsConst(names)) {
        const QByteArray path = raw + '/' + name;
        bool own = false;
        if (name == truthName)
            own = truthIsOurs;
        else if (isDemoSheet(name) && isPlainFile(path))
            own = sameBytes(QFile::decodeName(path), QFile::decodeName(stagedRaw + '/' + name));
        if (own)
            contents.own << name;
        else
            contents.foreign << platform::shownName(name);
    }
    return contents;
}

// Puts the staged folder in the place of target, or leaves target as it is
// when it holds anything an earlier run did not write. Only files an earlier
// run wrote are ever removed. False on a failure, with what is left in why.
bool place(const QString &staged, const QString &target, bool *leftAsItIs, QString *why)
{
    *leftAsItIs = false;
    const TargetContents contents = contentsOf(target, staged);
    if (!contents.foreign.isEmpty()) {
        *leftAsItIs = true;
        QStringList named = contents.foreign.mid(0, 5);
        if (contents.foreign.size() > named.size())
            named << QStringLiteral("… (%1 in all)").arg(contents.foreign.size());
        std::fprintf(stderr,
                     "tallmark-demo-scans: %s holds files the demo did not write (%s): it is left as it is, "
                     "and the demo sheets there are not written anew. Sheets of your own belong here only for "
                     "the headless road (scripts/run --headless reads no other folder), which imports them as "
                     "they are and leaves their exception papers to the window; the window imports any folder, "
                     "so keep them in a folder of your own for it\n",
                     qPrintable(target), named.join(QStringLiteral(", ")).toUtf8().constData());
        return true;
    }
    const QByteArray to = QFile::encodeName(target);
    if (contents.folder) {
        // Only what an earlier run wrote is there: it goes, file by file.
        for (const QByteArray &name : contents.own)
            if (::unlink((to + '/' + name).constData()) != 0 && errno != ENOENT) {
                *why = QStringLiteral("%1 cannot be removed: %2")
                           .arg(QFile::decodeName(name), QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
        if (::rmdir(to.constData()) != 0) {
            // Something came in meanwhile: it stays where it is.
            *why = QStringLiteral("the folder cannot be replaced: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    if (::rename(QFile::encodeName(staged).constData(), to.constData()) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    static const char usage[] =
        "usage: tallmark-demo-scans OUT_DIR [BULK_PAPERS_IN_IMPORT]\n"
        "Writes the demo scan folders OUT_DIR/import and OUT_DIR/scanner, each with its truth.json;\n"
        "a folder holding anything else is left as it is.\n";
    const tallmark::tool::Arguments args = tallmark::tool::readArguments(argc, argv);
    const int answered = tallmark::tool::answerHelpOrUnknown(args, "tallmark-demo-scans", usage);
    if (answered >= 0)
        return answered;
    if (args.positions.empty() || args.positions.size() > 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(args.positions[0].c_str());
    const int extraNormal = args.positions.size() > 1 ? QString::fromLocal8Bit(args.positions[1].c_str()).toInt() : 0;
    // TALLMARK_DEMO_SCAN_FORMAT=png writes lossless pages instead of JPEG scans.
    const QString suffix = qEnvironmentVariable("TALLMARK_DEMO_SCAN_FORMAT") == QLatin1String("png") ? QStringLiteral("png")
                                                                                                     : QStringLiteral("jpg");
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "tallmark-demo-scans: cannot make %s\n", qPrintable(out));
        return 1;
    }
    // One run at a time in a folder; then any staging folder there is one a
    // killed run left.
    const int lock = ::open(QFile::encodeName(QDir(out).filePath(QStringLiteral(".demo-scans.lock"))).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        std::fprintf(stderr, "tallmark-demo-scans: cannot lock %s\n", qPrintable(out));
        return 1;
    }
    for (const QString &stale : QDir(out).entryList({QStringLiteral(".demo-scans-??????")},
                                                    QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        QDir(QDir(out).filePath(stale)).removeRecursively();
    QTemporaryDir staging(QDir(out).filePath(QStringLiteral(".demo-scans-XXXXXX")));
    Writer import;
    import.folder = QDir(staging.path()).filePath(QStringLiteral("import"));
    Writer scanner;
    scanner.folder = QDir(staging.path()).filePath(QStringLiteral("scanner"));
    import.suffix = scanner.suffix = suffix;
    for (Writer *w : {&import, &scanner}) {
        if (!staging.isValid() || !QDir().mkpath(w->folder)) {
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
    // The same student twice in a row: one paper of four sheets, a duplicate.
    sheets.paper(import, roster.at(0).userCode, QStringLiteral("duplicate"), QStringLiteral("试卷重复"));
    sheets.paper(import, roster.at(0).userCode, QStringLiteral("duplicate"), QStringLiteral("试卷重复"));
    sheets.paper(import, QStringLiteral("20991234"), QStringLiteral("not in the roster"), QStringLiteral("考生未找到"),
                 false, false);
    {   // A page of another subject's card, of another layout: the own card's
        // marks are not found on it.
        const cv::Mat other = tallmark::test::renderOtherLayoutCard(standin::demo::thirdCardPage().card);
        const QString status = QStringLiteral("识别失败");
        import.write(other, QJsonObject{{"kind", "other subject"}, {"paper", import.newPaper(status)}, {"status", status}});
    }
    {   // Only the first side of a two-sided paper.
        const QString number = roster.at(6).userCode;
        const QString status = QStringLiteral("题卡缺页");
        import.write(sheets.side(sheets.student(number), 0),
                     QJsonObject{{"kind", "missing page"}, {"student", number}, {"surface", 1},
                                 {"paper", import.paperOfRosterStudent(number, status)}, {"status", status}});
    }
    {   // A paper whose first side is found only by laying the template over
        // it by hand: that side is a recognition failure of its own, and the
        // second side, without the exam number, a missing-page paper with no
        // student. "drawn" is the student written on the sheets, whom the
        // page reads as once the template is laid over it.
        const QString number = roster.at(7).userCode;
        const oc::CardTruth t = sheets.student(number);
        const QString failed = QStringLiteral("识别失败");
        import.write(standin::demo::ownCardSideWithoutMarks(t, 0).image,
                     QJsonObject{{"kind", "laid by hand"}, {"drawn", number}, {"surface", 1},
                                 {"paper", import.newPaper(failed)}, {"status", failed}});
        const QString rest = QStringLiteral("题卡缺页");
        for (int s = 1; s < sheets.surfaces(); ++s)
            import.write(sheets.side(t, s), QJsonObject{{"kind", "laid by hand"}, {"drawn", number}, {"surface", s + 1},
                                                        {"paper", import.newPaper(rest)}, {"status", rest}});
    }
    // A blank sheet: no paper.
    import.write(sheets.side(sheets.student(QString()), 0, false),
                 QJsonObject{{"kind", "blank"}, {"paper", 0}, {"status", "blank"}});
    // Bulk normal papers for long runs (students in turn; beyond the
    // roster's size they repeat, and each student's papers are then one
    // duplicate paper).
    for (int i = 0; i < extraNormal; ++i) {
        const int s = 10 + i % (roster.size() - 10);
        sheets.paper(import, roster.at(s).userCode, QStringLiteral("bulk"), QStringLiteral("normal"));
    }

    // The scanner folder: other students, one absent.
    for (int i = 20; i < 25; ++i)
        sheets.paper(scanner, roster.at(i).userCode, QStringLiteral("normal"), QStringLiteral("normal"));
    sheets.paper(scanner, roster.at(25).userCode, QStringLiteral("absent"), QStringLiteral("absent"), true);

    // The exams the sheets belong to, by the names the import page lists;
    // imported into any of them, a folder reads as its truth says.
    const QJsonArray exams{
        QJsonObject{{"exam", QStringLiteral("2024学年第一学期月考")}, {"subject", QStringLiteral("英语")},
                    {"examSubjectID", standin::demo::kTermSubjectByClass}},
        QJsonObject{{"exam", QStringLiteral("2024学年第一学期月考")}, {"subject", QStringLiteral("物理")},
                    {"examSubjectID", standin::demo::kTermSubjectByRoom}},
        QJsonObject{{"exam", QStringLiteral("九年级期末联考")}, {"subject", QStringLiteral("化学")},
                    {"examSubjectID", standin::demo::kNumericSubjectId}}};
    const QJsonObject about{{"template", "the platform's own card of the demo (two sides)"},
                            {"exams", exams},
                            {"subjects", QJsonArray{standin::demo::kTermSubjectByClass, standin::demo::kTermSubjectByRoom,
                                                    standin::demo::kNumericSubjectId}},
                            {"studentIDType", 2},
                            {"note", "students are drawn by their student number (userCode) in the exam-number grid; "
                                     "a sheet of paper 0 belongs to no paper"}};
    if (!import.finish(about) || !scanner.finish(about)) {
        std::fprintf(stderr, "tallmark-demo-scans: cannot write the sheets under %s\n", qPrintable(out));
        return 1;
    }
    QStringList lines;
    for (Writer *w : {&import, &scanner}) {
        const QString target = QDir(out).filePath(QFileInfo(w->folder).fileName());
        bool leftAsItIs = false;
        QString why;
        if (!place(w->folder, target, &leftAsItIs, &why)) {
            std::fprintf(stderr, "tallmark-demo-scans: cannot put the sheets in %s (%s)\n", qPrintable(target),
                         why.toUtf8().constData());
            return 1;
        }
        lines << (leftAsItIs ? QStringLiteral("%1 left as it is").arg(target)
                             : QStringLiteral("%1 sheets (%2 papers) in %3").arg(w->number).arg(w->papers).arg(target));
    }
    std::printf("demo scans: %s\n", qPrintable(lines.join(QStringLiteral(", "))));
    std::printf("  they are sheets of 2024学年第一学期月考 (英语 or 物理) and 九年级期末联考 (化学): import or scan them "
                "into one of these subjects (not into 2024学年第一学期期中考试)\n");
    return 0;
}

#include "RoadTestSupport.h"

#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "DemoData.h"
#include "ExamRoutes.h"
#include "ScanRoutes.h"
#include "WaitUntil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QTransform>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <QDeadlineTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace roadtest {

// A file that cannot be opened gives an empty array, which differs from the 20-byte hash that an
// existing but empty file gives.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1) : QByteArray();
}

// A missing truth.json fails the test but still returns, with an empty Truth, so callers must cope
// with zero sheets. File names in the JSON are relative to the folder and come back joined to it.
Truth readTruth(const QString &folder)
{
    Truth t;
    QFile f(QDir(folder).filePath(QStringLiteral("truth.json")));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no truth.json in " << folder.toStdString();
        return t;
    }
    for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("sheets")).toArray()) {
        const QJsonObject o = v.toObject();
        TruthSheet s;
        s.file = QDir(folder).filePath(o.value(QStringLiteral("file")).toString());
        s.kind = o.value(QStringLiteral("kind")).toString();
        s.student = o.value(QStringLiteral("student")).toString();
        s.paper = o.value(QStringLiteral("paper")).toInt();
        s.status = o.value(QStringLiteral("status")).toString();
        // The index is taken before the sheet is appended, so it is the sheet's own: the third
        // sheet read finds a size of 2 and is stored at 2.
        t.sheetsOfPaper[s.paper] << t.sheets.size();
        t.sheets << s;
    }
    return t;
}

// The order matters: expectedPosts takes subject i for folder i of demoFolders, so the class
// subject goes with "import" and the room subject with "scanner".
QList<QJsonObject> demoSubjects()
{
    const QString examName = QStringLiteral("2024学年第一学期月考");
    return {
        {{"examID", standin::demo::kTermExamId}, {"examSubjectID", standin::demo::kTermSubjectByClass},
         {"examName", examName}, {"subjectName", QStringLiteral("英语")}},
        {{"examID", standin::demo::kTermExamId}, {"examSubjectID", standin::demo::kTermSubjectByRoom},
         {"examName", examName}, {"subjectName", QStringLiteral("物理")}},
    };
}

QStringList demoFolders(const QString &scans)
{
    return {QDir(scans).filePath(QStringLiteral("import")), QDir(scans).filePath(QStringLiteral("scanner"))};
}

// Returns the two copied folders, or an empty list after a failure, which callers detect by the
// size. QFile::copy does not overwrite, so root must not already hold files of the same names.
QStringList copyScans(const QString &demoScans, const QString &root)
{
    for (const QString &from : demoFolders(demoScans)) {
        const QString to = QDir(root).filePath(QFileInfo(from).fileName());
        if (!QDir().mkpath(to)) {
            ADD_FAILURE() << "cannot make " << to.toStdString();
            return {};
        }
        for (const QString &name : QDir(from).entryList(QDir::Files))
            if (!QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name))) {
                ADD_FAILURE() << "cannot copy " << name.toStdString();
                return {};
            }
    }
    return demoFolders(root);
}

// Returns the paths of the turned copies under root, which expectRecordEquals can take as its
// turned list. After a failure the list is empty, though some files may already have been
// rewritten.
QStringList writeTurnedScans(const QString &demoScans, const QString &root)
{
    QStringList turned;
    if (copyScans(demoScans, root).size() != 2)
        return {};
    // The import folder's first and fifth sheets, turned 180 and 90
    // degrees, written anew; its truth names the new bytes.
    const QString import = demoFolders(root).first();
    QFile truthFile(QDir(import).filePath(QStringLiteral("truth.json")));
    if (!truthFile.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no truth.json in " << import.toStdString();
        return {};
    }
    QJsonObject truth = QJsonDocument::fromJson(truthFile.readAll()).object();
    // Closed here because the same QFile is opened again below for writing, and open() fails on a
    // file that is still open.
    truthFile.close();
    QJsonArray sheets = truth.value(QStringLiteral("sheets")).toArray();
    // Pairs of sheet index and degrees, counted from zero: index 4 is the fifth sheet. The import
    // truth must therefore list at least five sheets.
    const QList<QPair<int, int>> turns{{0, 180}, {4, 90}};
    for (const auto &turn : turns) {
        QJsonObject sheet = sheets.at(turn.first).toObject();
        const QString file = QDir(import).filePath(sheet.value(QStringLiteral("file")).toString());
        const QImage image(file);
        // The null format lets Qt choose the encoder by the file's suffix. Saving encodes the
        // picture again, so the bytes no longer match the demo scan and the hash has to be
        // computed from the written file.
        if (image.isNull() || !image.transformed(QTransform().rotate(turn.second)).save(file, nullptr, 95)) {
            ADD_FAILURE() << "cannot turn " << file.toStdString();
            return {};
        }
        QFile bytes(file);
        if (!bytes.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << file.toStdString();
            return {};
        }
        sheet.insert(QStringLiteral("sha256"),
                     QString::fromLatin1(QCryptographicHash::hash(bytes.readAll(), QCryptographicHash::Sha256).toHex()));
        // QJsonArray::at gave a copy, so the changed sheet must be put back into the array, and
        // the array back into the root object further down.
        sheets.replace(turn.first, sheet);
        turned << file;
    }
    truth.insert(QStringLiteral("sheets"), sheets);
    if (!truthFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || truthFile.write(QJsonDocument(truth).toJson()) < 0) {
        ADD_FAILURE() << "cannot write " << truthFile.fileName().toStdString();
        return {};
    }
    return turned;
}

TurnedScans::TurnedScans(const QString &demoScans)
{
    if (!root.isValid()) {
        ADD_FAILURE() << "no temporary folder for the turned scans";
        return;
    }
    turned = writeTurnedScans(demoScans, root.path());
    folders = demoFolders(root.path());
    // One count per folder, in folder order. The counts come from the rewritten truth files, so
    // this has to follow writeTurnedScans.
    for (const QString &folder : qAsConst(folders))
        sheets << readTruth(folder).sheets.size();
}

// Replaces the import folder's JPEG sheets with TIFF files and leaves the scanner folder as
// copied. The first two sheets share one two-page TIFF, so there is one TIFF fewer than there are
// sheets.
TiffScans::TiffScans(const QString &demoScans)
{
    if (!root.isValid()) {
        ADD_FAILURE() << "no temporary folder for the TIFF scans";
        return;
    }
    folders = copyScans(demoScans, root.path());
    if (folders.size() != 2)
        return;
    const QString import = folders.first();
    // Read from the demo folder, not from the copy, so that the file paths used as keys in fileOf
    // are the same strings that expectedPosts(demoScans, ...) puts into its posts.
    const Truth truth = readTruth(demoFolders(demoScans).first());
    // Demo file -> the file and page that hold its sheet now.
    QHash<QString, QString> fileOf;
    for (int i = 0; i < truth.sheets.size(); ++i) {
        const QString jpeg = truth.sheets.at(i).file;
        if (i == 1)
            continue; // the first paper's second side, with its first
        // IMREAD_UNCHANGED keeps the channels and bit depth of the scan and applies no EXIF
        // rotation, so the pixels go into the TIFF as they were decoded.
        const cv::Mat sheet = cv::imread(QFile::encodeName(jpeg).toStdString(), cv::IMREAD_UNCHANGED);
        std::vector<cv::Mat> pages{sheet};
        if (i == 0) {
            cv::Mat second = cv::imread(QFile::encodeName(truth.sheets.at(1).file).toStdString(), cv::IMREAD_UNCHANGED);
            // The second page is stored upside down, so the first paper's two pages differ in
            // orientation inside one file.
            cv::rotate(second, second, cv::ROTATE_180);
            pages.push_back(second);
        }
        const QString tiff = QDir(import).filePath(QFileInfo(jpeg).completeBaseName() + QStringLiteral(".tif"));
        // Given a vector of images, imwrite writes a multi-page TIFF, with the pages in vector
        // order.
        if (sheet.empty() || !cv::imwrite(QFile::encodeName(tiff).toStdString(), pages)) {
            ADD_FAILURE() << "cannot write " << tiff.toStdString();
            return;
        }
        tiffs << tiff;
        fileOf.insert(jpeg, tiff);
        if (i == 0) {
            // Both sides of the first paper lead to the same TIFF, so its expected post names that
            // file twice, once per page.
            fileOf.insert(truth.sheets.at(1).file, tiff);
            firstPaper = tiff;
        }
    }
    // The JPEG copies and the truth file go, which leaves the TIFFs as the import folder's scans.
    // From here on readTruth would fail on this folder; the counts below use the truth read
    // earlier.
    for (const QString &name : QDir(import).entryList({QStringLiteral("*.jpg"), QStringLiteral("truth.json")}, QDir::Files))
        QFile::remove(QDir(import).filePath(name));
    // Counts pages, not files: the two-page TIFF counts as two in the first number.
    images = {truth.sheets.size(), readTruth(folders.at(1)).sheets.size()};
    const QString demoScanner = demoFolders(demoScans).at(1);
    // Built from the untouched demo scans, then each path is moved to its new place: import sheets
    // through fileOf, the others to the file of the same relative name in the copied scanner
    // folder. Passing false leaves out the papers whose student was not found.
    for (ExpectedPost post : expectedPosts(demoScans, false)) {
        for (QString &file : post.files)
            file = fileOf.contains(file) ? fileOf.value(file)
                                         : QDir(folders.at(1)).filePath(QDir(demoScanner).relativeFilePath(file));
        expected << post;
    }
}

// Sets the file system's immutable flag, after which the file cannot be written, renamed or
// deleted. Linux allows this only with the CAP_LINUX_IMMUTABLE capability and on file systems that
// support the flag; m_ok becomes true only when the ioctl succeeds.
Immutable::Immutable(QString path) : m_path(std::move(path))
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // The flags are read first and changed by one bit, because FS_IOC_SETFLAGS replaces the
        // whole set and would otherwise clear the others.
        flags |= FS_IMMUTABLE_FL;
        m_ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0)
        ::close(fd);
}

Immutable::~Immutable() { release(); }

// Does nothing unless the flag was set, so it may be called before the destructor calls it again.
void Immutable::release()
{
    if (!m_ok)
        return;
    // Read-only is enough for the ioctl, and opening for writing would be refused while the file
    // is immutable.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        // m_ok means the flag is still on: it turns false when clearing works and stays true when
        // it fails, so a later call tries again.
        m_ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0;
    }
    if (fd >= 0)
        ::close(fd);
}

// The path is workspace/examID/examSubjectID/exam.db. An index out of range gives an empty subject
// instead of an assertion, and so a path without the two IDs.
QString subjectDatabase(const QString &workspace, int subjectIndex)
{
    const QJsonObject subject = demoSubjects().value(subjectIndex);
    return QDir(workspace).filePath(subject.value(QStringLiteral("examID")).toString() + QLatin1Char('/')
                                    + subject.value(QStringLiteral("examSubjectID")).toString() + QStringLiteral("/exam.db"));
}

// Runs one statement on an existing database and returns whether it succeeded. A missing file, a
// failed open and a failed statement all give false.
bool execOnDatabase(const QString &file, const QString &sql)
{
    bool ok = false;
    // The connection name is fixed and global to the process, so calls must not overlap.
    const QString name = QStringLiteral("road-test-writer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        // Checked first because SQLite would create an empty database for a missing file.
        if (QFile::exists(file) && db.open()) {
            QSqlQuery q(db);
            ok = q.exec(sql);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Returns the first column of the rows as integers. An empty list means either no rows or a
// failure to open or query, so a caller that must tell them apart needs a query that always gives
// a row.
QList<int> subjectNumbers(const QString &workspace, int subjectIndex, const QString &sql)
{
    const QString file = subjectDatabase(workspace, subjectIndex);
    if (workspace.isEmpty() || !QFile::exists(file))
        return {};
    QList<int> out;
    const QString name = QStringLiteral("road-surfaces-reader");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        // Read-only, so that looking cannot change the workspace. The timeout limits the wait for
        // another connection's lock to 100 ms, after which the query fails and the list is empty.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=100"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql))
                while (q.next())
                    out << q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

QList<int> firstSubjectNumbers(const QString &workspace, const QString &sql)
{
    return subjectNumbers(workspace, 0, sql);
}

int firstSubjectStoredSurfaces(const QString &workspace)
{
    return subjectStoredSurfaces(workspace, 0);
}

// count(*) always yields one row, so an empty list means the database or table could not be read.
// That gives -1, while 0 means the table is there and empty.
int subjectStoredSurfaces(const QString &workspace, int subjectIndex)
{
    const QList<int> n = subjectNumbers(workspace, subjectIndex, QStringLiteral("select count(*) from student_surface"));
    return n.isEmpty() ? -1 : n.first();
}

// The image line is compared with trimmed output, so it must be given without surrounding white
// space. An empty ready function means there is nothing to wait for.
ImageHold::ImageHold(QByteArray imageLine, int image, std::function<bool()> ready)
    : m_line(std::move(imageLine)), m_image(image), m_readyCheck(std::move(ready))
{
}

// Meant for the output lines of a run. Returns true at the chosen occurrence of the image line,
// after waiting for the ready check; a wait that fails still returns true, and m_ready tells the
// two apart.
bool ImageHold::at(const QByteArray &line)
{
    // The count grows only on a matching line, because || stops at the first true operand. Testing
    // for equality, not for "at least", makes later matches return false.
    if (line.trimmed() != m_line || ++m_images != m_image)
        return false;
    m_ready = !m_readyCheck || tallmark::test::waitUntil(m_readyCheck, 60000);
    return true;
}

QString assignedStudentNumber() { return standin::demo::demoStudents().at(8).userCode; }

// One post per paper, decided by the status of its first sheet. With notFoundGiven the papers
// marked 考生未找到 are expected under assignedStudentNumber(); without it they are left out, as are
// papers with any other status.
QList<ExpectedPost> expectedPosts(const QString &scans, bool notFoundGiven)
{
    QList<ExpectedPost> out;
    const QList<QJsonObject> subjects = demoSubjects();
    const QStringList folders = demoFolders(scans);
    for (int i = 0; i < folders.size(); ++i) {
        const Truth truth = readTruth(folders[i]);
        for (auto it = truth.sheetsOfPaper.cbegin(); it != truth.sheetsOfPaper.cend(); ++it) {
            const TruthSheet &first = truth.sheets.at(it.value().first());
            ExpectedPost post;
            post.subjectId = subjects[i].value(QStringLiteral("examSubjectID")).toString();
            if (first.status == QLatin1String("normal") || first.status == QLatin1String("absent"))
                post.examinationNum = first.student; // the subject's students are known by student number
            else if (first.status == QStringLiteral("考生未找到") && notFoundGiven)
                post.examinationNum = assignedStudentNumber();
            else
                continue;
            post.absent = first.status == QLatin1String("absent");
            // Sheets keep their order in truth.json, which expectRecordEquals takes as the page
            // order.
            for (int s : it.value())
                post.files << truth.sheets.at(s).file;
            out << post;
        }
    }
    return out;
}

// Reads the first entry of ParseResultList from the JSON text in the post's "json" field. Broken
// JSON or an empty list gives an empty object, so the caller's comparisons fail instead of
// crashing.
QJsonObject postedPaper(const standin::PostedResult &post)
{
    return QJsonDocument::fromJson(post.value(QStringLiteral("json")).toUtf8())
        .object()
        .value(QStringLiteral("ParseResultList"))
        .toArray()
        .at(0)
        .toObject();
}

// Plain pointers rather than static objects, so that the order of creation and deletion is
// explicit in the two suite functions.
standin::StandInServer *RoadFixture::server = nullptr;
standin::ResultEndpoint *RoadFixture::results = nullptr;
standin::ExamRoutes *RoadFixture::exams = nullptr;
standin::StudentRoutes *RoadFixture::students = nullptr;
standin::ScanRoutes *RoadFixture::rooms = nullptr;
standin::ExamDataSet *RoadFixture::demoData = nullptr;
QTemporaryDir *RoadFixture::serverData = nullptr;
QTemporaryDir *RoadFixture::scans = nullptr;

void RoadFixture::SetUpTestSuite()
{
    // Static members are shared by the fixtures derived from this one; a server that is already
    // set is kept rather than replaced.
    if (server)
        return;
    // Keeps the test process's own Qt requests to the local server from going through a configured
    // proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    serverData = new QTemporaryDir;
    server = new standin::StandInServer(
        standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), serverData->path()});
    standin::ObjectStorage::install(*server);
    results = new standin::ResultEndpoint(*server);
    exams = new standin::ExamRoutes(*server);
    rooms = new standin::ScanRoutes(*server);
    demoData = new standin::ExamDataSet(standin::demo::makeDemoData(serverData->path()));
    // Takes rooms and extends the demo data in place, so it needs the room routes to exist and
    // must come before setData passes the data on.
    standin::demo::addScanDemoExams(*demoData, QString::fromLatin1(standin::demo::kOwnCardSubjectId), rooms);
    exams->setData(*demoData);
    // An accepted result is held as the platform holds it: the student's
    // surfaces are served and "submited" lists the student.
    students = new standin::StudentRoutes(*server);
    results->addAcceptedListener([](const standin::PostedResult &post) { students->recordAccepted(post, *exams); });
    // A failed assertion only leaves this function. scans is then still null, which the first
    // check in SetUp catches for the tests that follow.
    ASSERT_TRUE(server->start(0));

    scans = new QTemporaryDir;
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(QStringLiteral(TALLMARK_BIN_DIR "/tallmark-demo-scans"), {scans->path()});
    // Allows five minutes, since the program generates the whole set of scans that the suite's
    // tests share.
    ASSERT_TRUE(run.waitForFinished(300000));
    ASSERT_EQ(run.exitCode(), 0);
}

// The suite's server and data go with it: the server stops answering
// before the routes behind it are freed.
void RoadFixture::TearDownTestSuite()
{
    // Setup may have stopped halfway, so the server can be null here; the deletes below accept
    // null pointers as they are.
    if (server)
        server->stop();
    delete students;
    students = nullptr;
    delete rooms;
    rooms = nullptr;
    delete exams;
    exams = nullptr;
    delete results;
    results = nullptr;
    delete server;
    // Clearing the pointer lets the next suite's SetUpTestSuite pass its check and build
    // everything anew.
    server = nullptr;
    delete demoData;
    demoData = nullptr;
    delete scans;
    scans = nullptr;
    // The folder goes last, because the server and the demo data were created with its path.
    delete serverData;
    serverData = nullptr;
}

// Undoes what an earlier test left on the shared server: stored images, recorded posts, the answer
// given to posts, and rosters changed by dropFromRoster or serveRoster.
void RoadFixture::SetUp()
{
    ASSERT_TRUE(server && scans && workspace.isValid());
    // expectRecordEquals demands that this folder hold exactly the images the results name, so
    // leftovers from another test would fail it.
    QDir(serverData->filePath(QStringLiteral("storage/exam"))).removeRecursively();
    results->clear();
    results->setAnswer(standin::PostedResult::Accepted);
    exams->setData(*demoData);
    students->setData({});
    // Set in this process's environment, which runRoadProgram copies for the program it starts. A
    // test that sets one of these variables after SetUp therefore reaches the program too.
    qputenv("FERRANDEL_STORAGE_URL", (server->baseUrl() + QStringLiteral("/storage/")).toUtf8());
    qunsetenv("FERRANDEL_FAKE_MODE");
    qunsetenv("FERRANDEL_FAKE_MATCH");
    // Dropped first so that the settings below go into a new instance, without values from the
    // test before.
    DQLaunchContext::DeleteInstance();
    DQLaunchContext::GetInstance()->SetNorVelServer(server->baseUrl());
    DQLaunchContext::GetInstance()->SetObjectStorage(server->baseUrl() + QStringLiteral("/storage"));
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(QStringLiteral("teacher01"));
}

void RoadFixture::TearDown() {}

// Removes one student from the roster served now, so repeated calls add up. demoData stays as it
// was, and SetUp restores it from there.
void RoadFixture::dropFromRoster(const QString &subjectId, const QString &number)
{
    // Walks the JSON to any depth and leaves out array items that carry the number under one of
    // three keys. The number must not be empty: a missing key reads as an empty string and would
    // match, dropping unrelated items. A std::function is used because the lambda calls itself.
    std::function<QJsonValue(const QJsonValue &)> without = [&](const QJsonValue &v) -> QJsonValue {
        if (v.isArray()) {
            QJsonArray out;
            for (const QJsonValue &item : v.toArray()) {
                const QJsonObject o = item.toObject();
                if (o.value(QStringLiteral("userCode")).toString() == number
                    || o.value(QStringLiteral("examCode")).toString() == number
                    || o.value(QStringLiteral("examineeID")).toString() == number)
                    continue;
                out.append(without(item));
            }
            return out;
        }
        if (!v.isObject())
            return v;
        QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            it.value() = without(it.value());
        return o;
    };
    standin::ExamDataSet data = exams->data();
    QJsonObject info = without(data.studentInfo.value(subjectId)).toObject();
    // One above the current version: "3" becomes "4", and a missing or non-numeric version counts
    // as 0 and becomes "1". The same value goes into the student info and the versions answer so
    // that the two agree.
    const QString version = QString::number(data.versions.value(subjectId).value(QStringLiteral("studentVersion")).toString().toInt() + 1);
    info.insert(QStringLiteral("studentVersion"), version);
    data.studentInfo.insert(subjectId, info);
    QJsonObject versions = data.versions.value(subjectId);
    versions.insert(QStringLiteral("studentVersion"), version);
    data.versions.insert(subjectId, versions);
    exams->setData(data);
}

// Serves the subject's original demo roster under the given version, which also brings back
// students removed by dropFromRoster. Without withIdType the ID types are left out.
void RoadFixture::serveRoster(const QString &subjectId, const QString &version, bool withIdType)
{
    std::function<QJsonValue(const QJsonValue &)> strip = [&](const QJsonValue &v) -> QJsonValue {
        if (v.isArray()) {
            QJsonArray out;
            for (const QJsonValue &item : v.toArray())
                out.append(strip(item));
            return out;
        }
        if (!v.isObject())
            return v;
        QJsonObject o = v.toObject();
        // Only objects that also hold a norvelID lose their studentIDType; the same key elsewhere
        // is kept.
        if (o.contains(QStringLiteral("norvelID")))
            o.remove(QStringLiteral("studentIDType"));
        for (auto it = o.begin(); it != o.end(); ++it)
            it.value() = strip(it.value());
        return o;
    };
    standin::ExamDataSet data = exams->data();
    QJsonObject info = demoData->studentInfo.value(subjectId);
    if (!withIdType)
        info = strip(info).toObject();
    info.insert(QStringLiteral("studentVersion"), version);
    data.studentInfo.insert(subjectId, info);
    QJsonObject answer = data.versions.value(subjectId);
    answer.insert(QStringLiteral("studentVersion"), version);
    data.versions.insert(subjectId, answer);
    exams->setData(data);
}

// Output is appended to out, not put in place of what it holds. A failed assertion returns early
// and leaves exitCode as the caller set it, so the caller should give it a starting value.
void RoadFixture::runRoadProgram(const QString &scanRoot, int deadlineMs, QByteArray &out, int &exitCode,
                                 const QString &workspaceFolder, const QStringList &launcher,
                                 const QStringList &extraArgs, const std::function<void(const QByteArray &)> &onLine)
{
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A new folder per run, so runs do not share what is kept in the program directory, even when
    // they use the same workspace.
    QTemporaryDir settings;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLMARK_PROGRAM_DIR"), settings.path());
    if (onLine)
        env.insert(QStringLiteral("TALLMARK_ROAD_PACED"), QStringLiteral("1"));
    program.setProcessEnvironment(env);
    const QString road = QStringLiteral(TALLMARK_BIN_DIR "/tallmark-road");
    // An empty workspaceFolder means the fixture's own workspace, so a second run in the same test
    // finds what the first one left.
    const QStringList args = QStringList{QStringLiteral("--server"), server->baseUrl(), QStringLiteral("--scans"),
                                         scanRoot, QStringLiteral("--workspace"),
                                         workspaceFolder.isEmpty() ? workspace.path() : workspaceFolder,
                                         QStringLiteral("--login"), QStringLiteral("teacher01")}
                             + extraArgs;
    if (launcher.isEmpty())
        program.start(road, args);
    else
        program.start(launcher.first(), launcher.mid(1) + QStringList{road} + args);
    ASSERT_TRUE(program.waitForStarted(30000));
    QDeadlineTimer deadline(deadlineMs);
    while (program.state() == QProcess::Running && !deadline.hasExpired()) {
        // Returns false after a second without output or when the program ends; either way the
        // loop condition then checks the state and the deadline again.
        if (!program.waitForReadyRead(1000))
            continue;
        if (!onLine) {
            out += program.readAllStandardOutput();
            continue;
        }
        // One read can bring several lines, so all complete ones are handled before waiting again;
        // an unfinished line stays in the buffer.
        while (program.canReadLine()) {
            const QByteArray line = program.readLine();
            out += line;
            // Called before the newline is written to the program, so whatever the callback does
            // is finished before the program gets its answer to this line.
            onLine(line.trimmed());
            program.write("\n");
        }
    }
    // After the deadline the program has 30 more seconds to end by itself. If it is still running
    // then, the test fails with the output so far, and the QProcess destructor kills it.
    ASSERT_TRUE(program.state() == QProcess::NotRunning || program.waitForFinished(30000)) << out.toStdString();
    // Picks up what arrived after the last read, including a last line without a newline. This
    // part is not passed to onLine.
    out += program.readAllStandardOutput();
    exitCode = program.exitCode();
}

void RoadFixture::expectServerRecordEquals(const QList<ExpectedPost> &expected, const QString &login,
                                           const QStringList &turned)
{
    // The record: a post the server recognised as a repeat of a result it
    // had accepted (the client died before it recorded the answer) is none.
    expectRecordEquals(results->record(), serverData->path(), expected, login, turned);
}

// The equal counts, together with exactly one match for each expected post, rule out missing,
// doubled and extra posts. The ASSERT checks end the comparison at once, so later papers are then
// not looked at.
void expectRecordEquals(const QList<standin::PostedResult> &all, const QString &serverData,
                        const QList<ExpectedPost> &expected, const QString &login, const QStringList &turned)
{
    QList<standin::PostedResult> posted;
    for (const standin::PostedResult &p : all)
        if (!p.repeat)
            posted << p;
    EXPECT_EQ(posted.size(), expected.size()) << "every submitted paper posted once, nothing else";
    const QString storage = QDir(serverData).filePath(QStringLiteral("storage"));
    QSet<QString> referenced;
    // Captures the object's key behind the prefix: "norvel-cp@exam/a.jpg" gives "exam/a.jpg", the
    // same form as the paths relative to the storage folder that are compared at the end.
    static const QRegularExpression remote(QStringLiteral("^norvel-cp@(.+)$"));
    for (const ExpectedPost &e : expected) {
        const QString what = e.subjectId + QLatin1Char(' ') + e.examinationNum;
        QList<standin::PostedResult> mine;
        for (const standin::PostedResult &p : posted)
            if (p.examinationNum() == e.examinationNum && p.value(QStringLiteral("examSubjectID")) == e.subjectId)
                mine << p;
        ASSERT_EQ(mine.size(), 1) << what.toStdString();
        const standin::PostedResult &p = mine.first();
        EXPECT_EQ(p.answer, standin::PostedResult::Accepted) << what.toStdString();
        EXPECT_EQ(p.value(QStringLiteral("norvelID")), login) << what.toStdString();
        const QJsonObject paper = postedPaper(p);
        EXPECT_EQ(paper.value(QStringLiteral("absent")).toString(), e.absent ? QStringLiteral("1") : QStringLiteral("0"))
            << what.toStdString();
        EXPECT_EQ(paper.value(QStringLiteral("norvelIDInfo")).toObject().value(QStringLiteral("norvelID")).toString(),
                  e.examinationNum);
        // The page images the result names are the sheets' scans, stored
        // byte for byte, one per page in page order.
        const QJsonArray pages = paper.value(QStringLiteral("onePageImage")).toArray();
        // Must hold before the loop, which uses the page index to read e.files.
        ASSERT_EQ(pages.size(), e.files.size()) << what.toStdString();
        QList<QByteArray> stored, scanned;
        for (int i = 0; i < pages.size(); ++i) {
            const QJsonObject page = pages.at(i).toObject();
            EXPECT_EQ(page.value(QStringLiteral("pageNum")).toInt(), i + 1) << what.toStdString();
            const QRegularExpressionMatch m = remote.match(page.value(QStringLiteral("orgImageURL")).toString());
            ASSERT_TRUE(m.hasMatch()) << what.toStdString() << " " << page.value("orgImageURL").toString().toStdString();
            referenced.insert(m.captured(1));
            const QString object = standin::ObjectStorage::filePath(serverData, m.captured(1));
            // A turned scan is not expected to be stored with its own bytes, so it is only checked
            // to be a readable image and stays out of the hash lists.
            if (turned.contains(e.files.at(i))) {
                // Stored upright, in bytes of its own: a page it is.
                EXPECT_FALSE(QImage(object).isNull()) << what.toStdString() << " " << object.toStdString();
                continue;
            }
            stored << fileHash(object);
            scanned << fileHash(e.files.at(i));
        }
        EXPECT_EQ(stored, scanned) << what.toStdString();
    }
    // Nothing else is in the object storage: no image of a paper that was
    // not submitted, none twice.
    QSet<QString> objects;
    // If the folder does not exist the iterator yields nothing, which is right when no post is
    // expected: both sets are then empty.
    QDirIterator it(QDir(storage).filePath(QStringLiteral("exam")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        objects.insert(QDir(storage).relativeFilePath(it.next()));
    EXPECT_EQ(objects, referenced);
}

} // namespace roadtest

#pragma once

// The stand-in server with the demo data in this process, the demo scan
// folders with their truth, and the comparisons of the server's record with
// that truth.

#include "ExamRoutes.h"
#include "ObjectStorage.h"
#include "ResultEndpoint.h"
#include "ScanRoutes.h"
#include "StandInServer.h"
#include "StudentRoutes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSharedPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace pm {
class ExamEngine;
}

namespace roadtest {

// One sheet of a demo scan folder, as truth.json names it.
struct TruthSheet
{
    QString file; // absolute path
    QString kind;
    QString student; // student number drawn; empty for pages without one
    int paper = 0;
    QString status; // "normal", "absent" or the exception's name
};

struct Truth
{
    QList<TruthSheet> sheets;
    QMap<int, QList<int>> sheetsOfPaper; // truth paper -> indexes into sheets
};

Truth readTruth(const QString &folder);

// The SHA-1 of a file's bytes (empty when it cannot be read).
QByteArray fileHash(const QString &path);

// The two subjects of the scanning demo exam.
QList<QJsonObject> demoSubjects();
// The folder of each subject's scans, in the order of demoSubjects().
QStringList demoFolders(const QString &scans);

// The demo scan folders copied into root, the import folder's first sheet
// turned 180 degrees and its fifth 90, as sheets may come out of a feeder
// (our own cards, drawn by the demo, turned), its truth.json naming their
// new bytes. Returns the turned files.
QStringList writeTurnedScans(const QString &demoScans, const QString &root);
// Such folders in a temporary folder of their own, with the sheets each
// folder holds.
struct TurnedScans
{
    explicit TurnedScans(const QString &demoScans);
    QTemporaryDir root;
    QStringList turned; // the turned files
    QStringList folders; // as demoFolders() names them
    QList<int> sheets;   // of each folder
};

// The demo scan folders copied into root as they are; returns the folders
// as demoFolders() names them.
QStringList copyScans(const QString &demoScans, const QString &root);

// Sets the immutable attribute of a file or folder (chattr +i) while it
// lives: nothing in a folder so marked can be written, not even by root.
// ok() is false where the file system or the user cannot set it.
class Immutable
{
public:
    explicit Immutable(QString path);
    ~Immutable();
    bool ok() const { return m_ok; }
    void release();

private:
    QString m_path;
    bool m_ok = false;
};

// The first column, as numbers, of what a query of the exam database of one
// of the demo's subjects (by its index in demoSubjects()) in a workspace
// gives (empty while it cannot be read), read beside the road that writes it.
QList<int> subjectNumbers(const QString &workspace, int subjectIndex, const QString &sql);
QList<int> firstSubjectNumbers(const QString &workspace, const QString &sql);
// Runs a statement on a database file of a workspace the road does not hold
// open (the workspace's "all.db", an exam's "exam.db"); false on a failure.
bool execOnDatabase(const QString &file, const QString &sql);
// The exam database file of one of the demo's subjects in a workspace.
QString subjectDatabase(const QString &workspace, int subjectIndex);
// The surfaces that database stores (-1 while it cannot be read).
int subjectStoredSurfaces(const QString &workspace, int subjectIndex);
int firstSubjectStoredSurfaces(const QString &workspace);

// Where a kill lands inside an import, on a machine of any speed: a paced
// program (tallmark-road with TALLMARK_ROAD_PACED=1, or the kill test's
// child with --paced) prints a line for every image it hands to a batch and
// waits there for its answer, taking no further image meanwhile; the images
// handed over before go on to be recognised and stored. An ImageHold is
// asked about each line of one run and holds at its image-th image line,
// once ready() says that enough of the earlier images are stored (asked
// with a deadline; always ready when not given): there the driver kills
// the program, before any later image was taken. A run keeps its newest
// image until the next one shows which sheet it belongs to, so while the
// program is held at its n-th image line, n - 2 images of that run get
// stored.
class ImageHold
{
public:
    ImageHold(QByteArray imageLine, int image, std::function<bool()> ready = {});
    // True at the line to kill at.
    bool at(const QByteArray &line);
    // Whether ready() held at the image held at (false before it).
    bool wasReady() const { return m_ready; }

private:
    QByteArray m_line;
    int m_image;
    std::function<bool()> m_readyCheck;
    int m_images = 0;
    bool m_ready = false;
};

// The student given the paper whose student is not in the roster.
QString assignedStudentNumber();

// How a paper of a subject must end on the server: posted once with these
// sheets' images (or not at all when it is not submitted).
struct ExpectedPost
{
    QString subjectId;
    QString examinationNum;
    bool absent = false;
    QList<QString> files; // source files of its sheets
};
// The posts the day of the demo must leave: the normal and absent papers of
// both folders, and, when a user gave it so, the paper of the student who
// is not in the roster, given to assignedStudentNumber() (the headless road
// gives it to no one: the truth names no roster student for it).
QList<ExpectedPost> expectedPosts(const QString &scans, bool notFoundGiven = true);

// The demo scan folders in a temporary folder of their own, the import
// folder's sheets saved as TIFF, as scanners often save them: the two sides
// of its first paper as one TIFF of two pages (the second side turned 180
// degrees, as a feeder may give it), every other sheet as a TIFF of one
// page ("0003.tif"), and no truth.json (it names the JPEG files).
struct TiffScans
{
    explicit TiffScans(const QString &demoScans);
    QTemporaryDir root;
    QStringList folders;  // as demoFolders() names them
    QList<int> images;    // a feed of each folder takes
    QStringList tiffs;    // the import folder's files
    QString firstPaper;   // the TIFF of the first paper's two sides
    // The posts the day must leave (the road resolves nothing on a folder
    // no truth describes), their sheets named by the files that hold them
    // now; the TIFF pages are stored as PNG, so compared as images.
    QList<ExpectedPost> expected;
};

// The paper of a posted result (the first of its "ParseResultList").
QJsonObject postedPaper(const standin::PostedResult &post);

// A server's record (posted results, repeats recognised as such left out)
// and the objects stored under serverData equal the expected posts, field
// for field, each posted exactly once. The pages of turned files are stored
// upright, so only as images, not byte for byte.
void expectRecordEquals(const QList<standin::PostedResult> &posted, const QString &serverData,
                        const QList<ExpectedPost> &expected, const QString &login, const QStringList &turned = {});

class RoadFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The platform drops a student from a subject's roster: its student
    // list no longer names him (by student number, exam code or examinee
    // id), under a new student version.
    static void dropFromRoster(const QString &subjectId, const QString &number);
    // The subject's whole roster, as the demo serves it, under a new
    // version, its students with or without their studentIDType (without
    // it, each is keyed by his platform id).
    static void serveRoster(const QString &subjectId, const QString &version, bool withIdType);

    // The server's record (posted results, repeats recognised as such left
    // out, and stored objects) equals the expected posts, field for field,
    // each posted exactly once.
    void expectServerRecordEquals(const QList<ExpectedPost> &expected, const QString &login,
                                  const QStringList &turned = {});
    // Runs the road's program (what `scripts/run --headless` runs) over the
    // scan folders under scanRoot to its end, as teacher01, with its
    // settings out of the way; out is what it printed.
    // launcher, when given, is the program (and its arguments) that starts
    // the road's program (setpriv, say); extraArgs follow its own.
    // With onLine, the program runs paced (TALLMARK_ROAD_PACED): each line it
    // prints is handed to onLine before the program may go on.
    void runRoadProgram(const QString &scanRoot, int deadlineMs, QByteArray &out, int &exitCode,
                        const QString &workspaceFolder = QString(), const QStringList &launcher = {},
                        const QStringList &extraArgs = {},
                        const std::function<void(const QByteArray &line)> &onLine = {});

    static standin::StandInServer *server;
    static standin::ResultEndpoint *results;
    static standin::ExamRoutes *exams;
    static standin::StudentRoutes *students;
    static standin::ScanRoutes *rooms;
    static standin::ExamDataSet *demoData; // what the exam endpoints serve at each test's start
    static QTemporaryDir *serverData;
    static QTemporaryDir *scans; // the demo scan folders, written once

    QTemporaryDir workspace;
};

} // namespace roadtest

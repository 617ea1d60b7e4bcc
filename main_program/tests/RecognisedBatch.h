#pragma once

#include "GuiFixture.h"

#include <QJsonObject>
#include <QMap>
#include <QSharedPointer>
#include <QTemporaryDir>

namespace pm {
class BatchEngine;
class ExamEngine;
} // namespace pm

namespace korvanetest {

// What was drawn on the sheets of a folder: per paper, in feed order, the
// kind the recognition must give it ("normal", "absent" or the caption of
// its exception) and the student drawn on it (empty when none can be read).
struct ScanTruth
{
    struct Paper
    {
        QString kind;
        QString student;
        int sheets = 0;
    };
    QList<Paper> papers;
    int sheets = 0;
    // Papers per kind.
    QMap<QString, int> countByKind() const;
};

// Sheets of the demo subjects' own card (students drawn by their student
// number) for a batch whose papers are of every kind the recognition gives:
// four normal papers, an absent one, one student's paper twice (one paper
// of two sheets, a duplicate), a student not in the roster, the card with
// another subject's code, a page of another layout (not recognised), and
// the first side alone of a two-sided paper (a page missing); then `bulk`
// more normal papers of further students (beyond the roster, students come
// round again). Files are numbered in feed order. The students start at roster index `firstStudent`
// (the student not in the roster and the other kinds are the same each time).
ScanTruth writeExceptionSheets(const QString &folder, int bulk = 0, int firstStudent = 1);
// Whole normal papers of the given students (student numbers), in order;
// or, with `firstSideOnly`, their first sides alone (papers missing a page).
ScanTruth writeStudentSheets(const QString &folder, const QStringList &numbers, bool firstSideOnly = false);
// The student number of the demo roster's student at `index` (wrapping).
QString rosterNumber(int index);

// The stand-in server with the demo exams, a scratch workspace opened through
// the engine facade (EnginePublic), and batches of the demo scan writer's
// generated sheets recognised by the real exam and batch engines.
class RecognisedBatchFixture : public GuiFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The exam engine of a subject of the demo term exam, its template and
    // roster loaded from the stand-in server.
    QSharedPointer<pm::ExamEngine> openSubject(const char *subjectId, const QString &subjectName);
    // Writes writeExceptionSheets into a new folder.
    QString writeScans(int bulk, ScanTruth *truth, int firstStudent = 1);
    // A new folder for further sheets.
    QString newScanFolder();
    // A new batch of the exam fed from the folder; when `wait`, returns once
    // its run has stopped.
    QSharedPointer<pm::BatchEngine> importBatch(const QSharedPointer<pm::ExamEngine> &exam, const QString &folder,
                                                bool wait = true);

    QTemporaryDir work;
    QTemporaryDir scans;
    int scanFolders = 0;
};

} // namespace korvanetest

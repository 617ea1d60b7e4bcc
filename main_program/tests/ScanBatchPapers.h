#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

namespace pm {
class BatchEngine;
class ExamEngine;
} // namespace pm

namespace korvanetest {

// A recognised paper of one surface: its id, the student's number, name,
// school and class, and the paper's status bits.
struct StoredPaper
{
    int id;
    QString number, name, school, klass;
    int status;
};

// Stores the papers in the batch's exam database (the two pages of the demo
// card each, with the students they name) and shows them in the exam's surface model the
// way the batch engine does after recognition, so the batch's own paper
// model lists them.
void storePapers(const QSharedPointer<pm::BatchEngine> &batch, const QList<StoredPaper> &papers);
// Gives a stored paper new status bits, in the database and the model.
void setPaperStatus(const QSharedPointer<pm::BatchEngine> &batch, int paperId, int status);
// What the database holds for a paper's first page (-1 when it has none).
int storedSurfaceStatus(const QSharedPointer<pm::BatchEngine> &batch, int paperId);
int storedCommitId(const QSharedPointer<pm::BatchEngine> &batch, int paperId);

// Waits until the exam's template loader holds a template with pages (the
// papers are regrouped, submitted and deleted only with it at hand).
bool waitForTemplate(const QSharedPointer<pm::ExamEngine> &exam, int deadlineMs = 20000);
// Stores the demo card's own-card template of two pages in the exam's
// database, as an earlier session left it, and waits until it is held.
bool storeTemplate(const QSharedPointer<pm::ExamEngine> &exam);

} // namespace korvanetest

#pragma once

#include "PellmorExport.h"

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

namespace pm {

// Posts the result body of one paper to the server's result endpoint as a
// signed form and hands the reply text back, and when no answer came, why
// (noAnswer: the server's address and what happened, "the server
// http://… did not answer (Connection refused)"; empty when the server
// answered, whatever it answered). Runs once on a thread pool, which
// deletes it. Given up (its abort flag set: its engine is gone), it posts
// nothing more and tells nothing: the paper stays marked as on its way, and
// the next start asks the server whether it holds it.
class PELLMOR_EXPORT ResultUploadTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    ResultUploadTask(QString schemaVersion, int studentMatchType, QString studentNorvelID, QString examineeID,
                     int paperId, QString examId, QString examSubjectId, QString resultBody);
    ~ResultUploadTask() override;

    void run() override;

    // The request body before signing: name/value pairs in the order sent.
    QList<QPair<QString, QString>> requestItems(const QString &loginId, const QString &version) const;

    // Names the submission of one paper: the same for every post of the
    // same submitted result (a post repeated after the program died before
    // it recorded the server's answer), different for any other result. Sent
    // as "resultKey", so that the server can recognise a repeat and keep one
    // result.
    static QString resultKey(const QString &examSubjectId, int paperId, int commitId, const QString &resultBody);
    void setResultKey(QString key) { m_resultKey = std::move(key); }

    // Set by the owner to give the post up (see the class).
    void setAbortFlag(std::shared_ptr<std::atomic<bool>> abort) { m_abort = std::move(abort); }

signals:
    void completed(QString norvelID, QString examineeID, int paper_id, QString result, QString noAnswer);

private:
    std::shared_ptr<std::atomic<bool>> m_abort;
    int m_paperId;
    QString m_body;
    QString m_examId;
    QString m_examSubjectId;
    QString m_examineeId;
    QString m_norvelId;
    QString m_schemaVersion;
    int m_studentMatchType;
    QString m_resultKey;
};

// Asks the server, for papers whose result was sent and not taken (on its
// way when the program ended, no answer in time, or refused), whether it
// holds that result. Only what tells this result from any other is taken
// as held: the student's uploaded surfaces (the student endpoint) naming
// every page image of the paper, while no other result could have named
// them for that student. A paper whose post the server refused, or whose
// pages were submitted before (a result of that submission may hold the
// same images), is posted again without asking: the images cannot tell
// that the server took this result. Runs once on a thread pool, which
// deletes it; one verdict per paper, then done().
class PELLMOR_EXPORT ResultHeldCheck : public QObject, public QRunnable
{
    Q_OBJECT
public:
    enum Verdict { Held = 0, NotHeld = 1, Unknown = 2 };
    struct Paper
    {
        int paperId = 0;
        QString examineeID;
        QString norvelID;        // the student's platform id
        QStringList objectNames; // of the paper's page images
        bool refused = false;         // the server answered its post, not taking it
        bool submittedBefore = false; // its pages were in a submission taken back since
    };

    ResultHeldCheck(QString examSubjectId, std::vector<Paper> papers);
    ~ResultHeldCheck() override;

    void run() override;

    // The verdict on one paper from the student endpoint's reply text: Held
    // when every object name ends one of the listed image addresses (after a
    // "/"), NotHeld when the reply lists other images or none, Unknown when
    // it is no answer (not JSON, or "status" not the boolean true).
    static Verdict verdictOf(const QString &reply, const QStringList &objectNames);
    // Whether the server is asked about a paper at all: not about one
    // without a platform id, nor about one its images cannot tell (see the
    // class); such a paper is NotHeld.
    static bool asks(const Paper &paper);

    void setAbortFlag(std::shared_ptr<std::atomic<bool>> abort) { m_abort = std::move(abort); }

signals:
    // why: for Unknown, what the question met (the server's address and
    // what happened, or what it answered); empty otherwise.
    void checked(int paperId, QString examineeID, QString norvelID, int verdict, QString why);
    void done();

private:
    std::shared_ptr<std::atomic<bool>> m_abort;
    QString m_examSubjectId;
    std::vector<Paper> m_papers;
};

} // namespace pm

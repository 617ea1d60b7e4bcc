/*
 * Posts the result JSON of one paper to the server, and asks the server which results it already
 * holds. ResultUploadTask::run() signs the items of requestItems(), posts them and passes the raw
 * reply on without judging it. ResultHeldCheck::run() takes its papers in order and reports a
 * verdict on each, then that it is done. Both treat a status of 0 or -1 as no answer, and both
 * return without their closing signal once they see the abort flag set.
 */
#include "upload/ResultUploadTask.h"

#include "Corriden.h"
#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace pm {

// The student's id, the examinee's id and the paper number are not request items of their own;
// they go back through completed, so the receiver can tell which paper the reply belongs to.
ResultUploadTask::ResultUploadTask(QString schemaVersion, int studentMatchType, QString studentNorvelID,
                                   QString examineeID, int paperId, QString examId, QString examSubjectId,
                                   QString resultBody)
    : m_paperId(paperId), m_body(std::move(resultBody)), m_examId(std::move(examId)),
      m_examSubjectId(std::move(examSubjectId)), m_examineeId(std::move(examineeID)),
      m_norvelId(std::move(studentNorvelID)), m_schemaVersion(std::move(schemaVersion)),
      m_studentMatchType(studentMatchType)
{
}

ResultUploadTask::~ResultUploadTask() = default;

QList<QPair<QString, QString>> ResultUploadTask::requestItems(const QString &loginId, const QString &version) const
{
    // Here norvelID is the person logged in, not the student; ResultHeldCheck::run sends the
    // student's id under the same name.
    QList<QPair<QString, QString>> items{{QStringLiteral("schema_version"), m_schemaVersion},
                                         {QStringLiteral("studentIDType"), QString::number(m_studentMatchType)},
                                         {QStringLiteral("examSubjectID"), m_examSubjectId},
                                         {QStringLiteral("norvelID"), loginId},
                                         {QStringLiteral("platform"), QStringLiteral("PC")},
                                         {QStringLiteral("version"), version},
                                         {QStringLiteral("json"), m_body}};
    if (!m_resultKey.isEmpty())
        items.append({QStringLiteral("resultKey"), m_resultKey});
    return items;
}

// Hashes the subject, paper, commit and body into 64 hex digits, so posting the same result again
// gives the same key, while a new commit id gives another. The line breaks keep the numbers apart:
// paper 1 with commit 23 and paper 12 with commit 3 would otherwise both read "123".
QString ResultUploadTask::resultKey(const QString &examSubjectId, int paperId, int commitId, const QString &resultBody)
{
    // The body names the paper's images, whose folders carry a random id of
    // their batch, so no other paper (of this client or another) gives the
    // same key.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QStringLiteral("%1\n%2\n%3\n").arg(examSubjectId).arg(paperId).arg(commitId).toUtf8());
    hash.addData(resultBody.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

void ResultUploadTask::run()
{
    if (m_abort && m_abort->load())
        return;
    QString server, loginId, version;
    DQLaunchContext::GetInstance()->GetNorVelServer(server);
    DQLaunchContext::GetInstance()->GetVersion(version);
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(loginId);
    const QString url = server + QStringLiteral("/korvane-api/korvane/handleResultList?");

    QElapsedTimer watch;
    watch.start();
    // Parsed for the log lines only. Each step gives an empty value when its key is missing, so a
    // body of another shape logs an empty number and is still posted.
    const QString examinationNum = QJsonDocument::fromJson(m_body.toUtf8())
                                       .object()
                                       .value(QStringLiteral("ParseResultList"))
                                       .toArray()
                                       .at(0)
                                       .toObject()
                                       .value(QStringLiteral("examinationNumInfo"))
                                       .toObject()
                                       .value(QStringLiteral("examinationNum"))
                                       .toString();
    qDebug("ResultUploadTask::run studentId:%s ", examinationNum.toUtf8().constData());

    // Every value is percent-encoded, so "&", "%" and "+" in the result JSON
    // reach the server as they were signed.
    const QString body = Corriden::MD5SignedParams(requestItems(loginId, version));
    QString reply;
    MyNetWorkMgr net;
    net.setAbortFlag(m_abort);
    QString why;
    const int status = net.PostData(url, body, reply, -1, QEventLoop::ExcludeUserInputEvents, &why);

    qDebug("ResultUploadTask::run end in %d ms studentId:%s result:%s", static_cast<int>(watch.elapsed()),
           examinationNum.toUtf8().constData(), reply.toUtf8().constData());
    // An abort during the post drops whatever came back, so the receiver does not take a cut-off
    // request for a server that did not answer.
    if (m_abort && m_abort->load())
        return;
    // No HTTP status (refused, reset, not found) or none in time: the
    // server did not answer; any status is its answer.
    const QString noAnswer = status == 0 || status == -1
                                 ? QStringLiteral("the server %1 did not answer (%2)").arg(server, why)
                                 : QString();
    // With a status such as 500, noAnswer is empty and the receiver has to judge the reply itself.
    emit completed(m_norvelId, m_examineeId, m_paperId, reply, noAnswer);
}

ResultHeldCheck::ResultHeldCheck(QString examSubjectId, std::vector<Paper> papers)
    : m_examSubjectId(std::move(examSubjectId)), m_papers(std::move(papers))
{
}

ResultHeldCheck::~ResultHeldCheck() = default;

// Held needs every object name to be the end of some listed address, after a "/": "b/1.jpg"
// matches an address ending in "/b/1.jpg" but not one ending in "/ab/1.jpg". One name missing
// gives NotHeld. A reply whose status is not the JSON boolean true, the text "true" included,
// gives Unknown, even when there are no names to look for.
ResultHeldCheck::Verdict ResultHeldCheck::verdictOf(const QString &reply, const QStringList &objectNames)
{
    const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
    const QJsonValue status = object.value(QStringLiteral("status"));
    if (!status.isBool() || !status.toBool())
        return Unknown;
    QStringList urls;
    for (const QJsonValue &v : object.value(QStringLiteral("result")).toArray())
        urls << v.toObject().value(QStringLiteral("paperOringeImageURL")).toString();
    // Without this check the loop below would find no name missing and report Held for a paper
    // with no images.
    if (objectNames.isEmpty())
        return NotHeld;
    for (const QString &name : objectNames) {
        const QString tail = QLatin1Char('/') + name;
        if (std::none_of(urls.cbegin(), urls.cend(), [&](const QString &url) { return url.endsWith(tail); }))
            return NotHeld;
    }
    return Held;
}

// A paper that fails one of these tests gets no request; run() reports it as NotHeld with an empty
// reason.
bool ResultHeldCheck::asks(const Paper &paper)
{
    return !paper.norvelID.isEmpty() && !paper.refused && !paper.submittedBefore;
}

void ResultHeldCheck::run()
{
    QString server, loginVersion;
    DQLaunchContext::GetInstance()->GetNorVelServer(server);
    DQLaunchContext::GetInstance()->GetVersion(loginVersion);
    MyNetWorkMgr net;
    net.setAbortFlag(m_abort);
    // Once a question got no answer at all, the server is not asked again
    // in this run: each of the others would wait as long for nothing.
    QString silent;
    // If the second of three papers gets no answer, the third is reported Unknown with the same
    // reason and no request is made for it. Papers that are not asked about stay NotHeld even
    // then.
    for (const Paper &paper : m_papers) {
        if (m_abort && m_abort->load())
            return;
        // A paper the server cannot be asked about, or whose images cannot
        // tell this result from another, is posted again: a repeat is
        // known to the server by its resultKey, while a result counted as
        // posted that the server does not hold never reaches it.
        Verdict verdict = NotHeld;
        QString why;
        if (asks(paper) && !silent.isEmpty()) {
            verdict = Unknown;
            why = silent;
        } else if (asks(paper)) {
            const QList<QPair<QString, QString>> items{{QStringLiteral("examSubjectID"), m_examSubjectId},
                                                       {QStringLiteral("norvelID"), paper.norvelID},
                                                       {QStringLiteral("platform"), QStringLiteral("PC")},
                                                       {QStringLiteral("version"), loginVersion}};
            QString reply, noAnswer;
            const int status =
                net.GetData(server + QStringLiteral("/korvane-api/korvane/student?") + Corriden::MD5SignedParams(items),
                            reply, -1, QEventLoop::ExcludeUserInputEvents, &noAnswer);
            if (m_abort && m_abort->load())
                return;
            // The verdict comes from the reply text alone; the status decides only which reason
            // goes with it and whether later papers are asked about.
            verdict = verdictOf(reply, paper.objectNames);
            if (status == 0 || status == -1) {
                silent = QStringLiteral("the server %1 did not answer (%2)").arg(server, noAnswer);
                why = silent;
            } else if (status != 200) {
                why = QStringLiteral("the server %1 answered HTTP %2").arg(server).arg(status);
            } else if (verdict == Unknown) {
                // The reason is built from the server's own error fields: "E1" and "no such
                // student" give "E1 no such student". With both missing, the lone space is trimmed
                // away and the fixed wording is used instead.
                const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
                const QString reason = QStringLiteral("%1 %2")
                                           .arg(object.value(QStringLiteral("errcode")).toString(),
                                                object.value(QStringLiteral("errmsg")).toString())
                                           .trimmed();
                why = QStringLiteral("the server %1 did not list the student's images (%2)")
                          .arg(server, reason.isEmpty() ? QStringLiteral("an answer that is not its list") : reason);
            }
        }
        qDebug("ResultHeldCheck::run paper_id:%d verdict:%d", paper.paperId, int(verdict));
        emit checked(paper.paperId, paper.examineeID, paper.norvelID, int(verdict), why);
    }
    // Reached only after every paper has had its checked signal, or at once for an empty list.
    emit done();
}

} // namespace pm

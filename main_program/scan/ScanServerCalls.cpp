/*
 * Reads an id out of a JSON value, adds the login id to the exam-room request and picks the
 * message shown for a failed reply.
 */
#include "ScanServerCalls.h"

#include "MyMessageBox.h"

#include "DQGlobalVariableMgr.h"

#include <QUrl>

QString scanIdText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // 'f' with no decimals keeps a long id out of exponent form: 12345678 gives "12345678", not
    // "1.23457e+07".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'f', 0);
    return QString();
}

Corriden::QueryItems scanAccountQuery()
{
    QString id;
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(id);
    return {{QStringLiteral("norvelID"), id},
            {QStringLiteral("platform"), QStringLiteral("PC")},
            {QStringLiteral("version"), installedVersion()}};
}

ServerReply checkExamRoom(const QString &examSubjectId)
{
    // Encoding turns a slash into %2F, so an id "a/b" cannot split the path.
    return getFromServer(QStringLiteral("/korvane-api/korvane/examroom/")
                             + QString::fromLatin1(QUrl::toPercentEncoding(examSubjectId)),
                         scanAccountQuery());
}

void showServerFailure(QWidget *window, const ServerReply &reply)
{
    MyMessageBox::showMessage(window,
                              reply.statusIsBool ? reply.object.value(QStringLiteral("errmsg")).toString()
                                                 : QStringLiteral("请求失败,请稍后再试!"),
                              QString());
}

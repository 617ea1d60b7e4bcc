/*
 * Sends signed requests to the configured server and reduces the answer text to a ServerReply. The
 * calls judge success by that text alone, so an empty one gives a reply that is not ok.
 */
#include "ServerCall.h"

#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"

#include <QJsonDocument>

namespace {

QString serverAddress()
{
    QString server;
    DQLaunchContext::GetInstance()->GetNorVelServer(server);
    return server;
}

} // namespace

QString installedVersion()
{
    QString version;
    DQLaunchContext::GetInstance()->GetVersion(version);
    return version;
}

ServerReply ServerReply::fromText(const QString &text)
{
    ServerReply reply;
    // Text that is not a JSON object gives an empty object, so status is undefined and both flags
    // end up false.
    reply.object = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonValue status = reply.object.value(QStringLiteral("status"));
    reply.statusIsBool = status.isBool();
    // Needs a real JSON true: a status of 1 or of "true" as text leaves both flags false.
    reply.ok = status.isBool() && status.toBool();
    return reply;
}

ServerReply getFromServer(const QString &path, const Corriden::QueryItems &items, int timeoutMs)
{
    QString text;
    MyNetWorkMgr::GetInstance()->GetData(serverAddress() + path + QLatin1Char('?') + Corriden::MD5SignedParams(items),
                                         text, timeoutMs);
    return ServerReply::fromText(text);
}

ServerReply postFormToServer(const QString &path, const Corriden::QueryItems &items, int timeoutMs)
{
    QString text;
    // The signed items are passed apart from the address here, not appended after the "?".
    MyNetWorkMgr::GetInstance()->PostData(serverAddress() + path + QLatin1Char('?'), Corriden::MD5SignedParams(items),
                                          text, timeoutMs);
    return ServerReply::fromText(text);
}

ServerReply deleteFromServer(const QString &path, const Corriden::QueryItems &items, int timeoutMs)
{
    QString text;
    MyNetWorkMgr::GetInstance()->DeleteData(serverAddress() + path + QLatin1Char('?') + Corriden::MD5SignedParams(items),
                                            text, timeoutMs);
    return ServerReply::fromText(text);
}

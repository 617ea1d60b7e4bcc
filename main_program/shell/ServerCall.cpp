#include "ServerCall.h"

#include "DQLaunchContext.h"
#include "MyNetWorkMgr.h"

#include <QJsonDocument>

QString installedVersion()
{
    QString version;
    DQLaunchContext::GetInstance()->GetVersion(version);
    return version;
}

ServerReply getFromServer(const QString &path, const Corriden::QueryItems &items, int timeoutMs)
{
    QString server;
    DQLaunchContext::GetInstance()->GetNorVelServer(server);
    QString text;
    MyNetWorkMgr::GetInstance()->GetData(server + path + QLatin1Char('?') + Corriden::MD5SignedParams(items), text, timeoutMs);
    ServerReply reply;
    reply.object = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonValue status = reply.object.value(QStringLiteral("status"));
    reply.statusIsBool = status.isBool();
    reply.ok = status.isBool() && status.toBool();
    return reply;
}

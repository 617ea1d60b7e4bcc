#pragma once

#include "Corriden.h"

#include <QJsonObject>
#include <QString>

// A signed GET to the platform server: server base address + path + "?" + the
// signed query (every value encoded). The HTTP status is not looked at; the
// reply text is parsed as a JSON object (anything else reads as {}).
struct ServerReply
{
    QJsonObject object;
    // "status" as the server sent it: a JSON boolean, or not.
    bool statusIsBool = false;
    bool ok = false; // "status" is the boolean true
};

// timeoutMs below 1: the network library's default (10 s).
ServerReply getFromServer(const QString &path, const Corriden::QueryItems &items, int timeoutMs = -1);

// The items every request of the desktop program carries after its own:
// "platform" = "PC" and "version" = the installed version.
QString installedVersion();

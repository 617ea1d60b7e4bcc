#pragma once

#include "Corriden.h"

#include <QJsonObject>
#include <QString>

// Signed requests to the platform server. Every value of the query (or of a
// form body) is percent-encoded ("&", "=", "+", "%", "#" and non-ASCII
// included), so the server decodes exactly the values that were signed. The
// HTTP status is not looked at; the reply text is parsed as a JSON object
// (anything else reads as {}).
struct ServerReply
{
    QJsonObject object;
    // "status" as the server sent it: a JSON boolean, or not.
    bool statusIsBool = false;
    bool ok = false; // "status" is the boolean true

    // The reply text read as the server's envelope.
    static ServerReply fromText(const QString &text);
};

// timeoutMs below 1: the network library's default (10 s).
// GET server base address + path + "?" + the signed query.
ServerReply getFromServer(const QString &path, const Corriden::QueryItems &items, int timeoutMs = -1);
// POST to server base address + path + "?" with the signed items as a form
// body ("application/x-www-form-urlencoded").
ServerReply postFormToServer(const QString &path, const Corriden::QueryItems &items, int timeoutMs = -1);
// DELETE server base address + path + "?" + the signed query, without content.
ServerReply deleteFromServer(const QString &path, const Corriden::QueryItems &items, int timeoutMs = -1);

// The items every request of the desktop program carries after its own:
// "platform" = "PC" and "version" = the installed version.
QString installedVersion();

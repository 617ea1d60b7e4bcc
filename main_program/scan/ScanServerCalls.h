#pragma once

// The scan pages' requests to the platform server and how their failures
// are shown.

#include "ServerCall.h"

#include <QJsonValue>
#include <QString>

class QWidget;

// An id as the server sent it, as text: a string unchanged, a number in
// decimal without a fraction; anything else is empty.
QString scanIdText(const QJsonValue &value);

// The login id, "platform" and "version" items every scan request carries.
Corriden::QueryItems scanAccountQuery();

// Asks whether the exam subject may be scanned now; the id travels as one
// percent-encoded path segment.
ServerReply checkExamRoom(const QString &examSubjectId);

// A failed reply as a message box over window: its "errmsg" when the server
// said "status": false, else "请求失败,请稍后再试!".
void showServerFailure(QWidget *window, const ServerReply &reply);

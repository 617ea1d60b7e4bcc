#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace standin {
class StandInServer;
}

// The paper viewers in the screenshot tour: the paper image view (full
// toolbar with two marks, compact toolbar), the student paper viewer in
// local and server mode and the enlarged image viewer. The server must be
// the one the settings point at; its data folder receives the sheets.
void tourPaperViews(standin::StandInServer &server, const std::function<void(const QString &, QWidget *)> &shoot);

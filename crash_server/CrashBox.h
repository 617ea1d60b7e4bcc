#pragma once

// Fenwell's message box. On a display it is a modal Qt box with one OK
// button. Without a display, or when TALLMARK_ANSWER_STARTUP_BOXES=1 (the
// switch the desktop program's start-up boxes obey, for tests and unattended
// runs), it prints "MSGBOX <title>|<text>" on the console and counts as OK.

#include <QString>

#include <memory>

class QMessageBox;

namespace fenwell {

// The title and texts of the crash boxes.
extern const char *const kBoxTitle;     // "错误提示"
extern const char *const kRestartText;  // "程序崩溃,点击确定重新打开程序"
extern const char *const kNoRestartText; // "程序崩溃,请重新打开程序"

// Whether boxes are answered on the console (decided from the environment,
// so it can be asked before the application object exists).
bool boxesOnConsole();

// The box as it is shown on a display (no owner, OK only).
std::unique_ptr<QMessageBox> makeMessageBox(const QString &title, const QString &text);

// Shows the box and returns when it is closed, or prints it.
void messageBox(const QString &title, const QString &text);

} // namespace fenwell

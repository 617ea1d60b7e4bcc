#pragma once

// Fenwell's message box. On a display it is a modal Qt box with one button,
// "确定". Without a display, or when TALLMARK_ANSWER_STARTUP_BOXES=1 (the
// switch the desktop program's start-up boxes obey, for tests and unattended
// runs), it prints "MSGBOX <title>|<text>" (and "|<note>" when the box has
// one) on the console and counts as answered at once; with
// TALLMARK_BOX_ANSWER_FILE naming a file, such a box is answered when that
// file appears (it is then removed), as a user who leaves the box open.

#include <QString>

#include <memory>

class QMessageBox;

namespace fenwell {

// The title and texts of the crash boxes.
extern const char *const kBoxTitle;        // "错误提示"
extern const char *const kRestartText;     // "程序崩溃,点击确定重新打开程序"
extern const char *const kNoRestartText;   // "程序崩溃,请重新打开程序"
extern const char *const kOkText;          // "确定"
// The note under the text when the dump could not be uploaded: kept for the
// next start, or not even that.
extern const char *const kUploadKeptText;   // "崩溃报告未能上传,下次启动程序时将再次上传"
extern const char *const kUploadFailedText; // "崩溃报告未能上传"

// Whether boxes are answered on the console (decided from the environment,
// so it can be asked before the application object exists).
bool boxesOnConsole();

// The box as it is shown on a display (no owner, one button).
std::unique_ptr<QMessageBox> makeMessageBox(const QString &title, const QString &text,
                                            const QString &note = QString());

// Shows the box and returns when it is closed, or prints it.
void messageBox(const QString &title, const QString &text, const QString &note = QString());

} // namespace fenwell

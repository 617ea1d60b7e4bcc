/*
 * Tells the user about a crash through a one-button box or a console line, chosen from the
 * environment at each call. messageBox() returns once the box is answered: by closing it, by the
 * answer file appearing, or at once when no such file is named.
 */
#include "CrashBox.h"

#include "Console.h"

#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace fenwell {

const char *const kBoxTitle = "错误提示";
const char *const kRestartText = "程序崩溃,点击确定重新打开程序";
const char *const kNoRestartText = "程序崩溃,请重新打开程序";
const char *const kOkText = "确定";
const char *const kUploadKeptText = "崩溃报告未能上传,下次启动程序时将再次上传";
const char *const kUploadFailedText = "崩溃报告未能上传";

namespace {

// Runs the event loop (as a box does) until the file exists, then removes it.
void waitForAnswerFile(const QString &path)
{
    // A file that is already there answers at once, without starting the event loop.
    if (!QFile::exists(path)) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (QFile::exists(path))
                loop.quit();
        });
        poll.start();
        loop.exec();
    }
    // Removed so that the next box waits for a new file instead of taking this answer.
    QFile::remove(path);
}

} // namespace

bool boxesOnConsole()
{
    // An unset or non-numeric variable reads as 0, so only the number 1 forces the console.
    if (qEnvironmentVariableIntValue("TALLMARK_ANSWER_STARTUP_BOXES") == 1)
        return true;
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return true;
    // One of the two display variables is enough for a real box.
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

std::unique_ptr<QMessageBox> makeMessageBox(const QString &title, const QString &text, const QString &note)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(QString::fromUtf8(kOkText));
    if (!note.isEmpty())
        box->setInformativeText(note);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void messageBox(const QString &title, const QString &text, const QString &note)
{
    if (boxesOnConsole()) {
        consoleLine(QStringLiteral("MSGBOX %1|%2").arg(title, text)
                    + (note.isEmpty() ? QString() : QLatin1Char('|') + note));
        const QString answer = qEnvironmentVariable("TALLMARK_BOX_ANSWER_FILE");
        if (!answer.isEmpty())
            waitForAnswerFile(answer);
        return;
    }
    // The temporary pointer owns the box until exec() returns, then deletes it.
    makeMessageBox(title, text, note)->exec();
}

} // namespace fenwell

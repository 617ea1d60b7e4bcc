#include "CrashBox.h"

#include "Console.h"

#include <QMessageBox>

namespace fenwell {

const char *const kBoxTitle = "错误提示";
const char *const kRestartText = "程序崩溃,点击确定重新打开程序";
const char *const kNoRestartText = "程序崩溃,请重新打开程序";

bool boxesOnConsole()
{
    if (qEnvironmentVariableIntValue("TALLMARK_ANSWER_STARTUP_BOXES") == 1)
        return true;
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return true;
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

std::unique_ptr<QMessageBox> makeMessageBox(const QString &title, const QString &text)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void messageBox(const QString &title, const QString &text)
{
    if (boxesOnConsole()) {
        consoleLine(QStringLiteral("MSGBOX %1|%2").arg(title, text));
        return;
    }
    makeMessageBox(title, text)->exec();
}

} // namespace fenwell

// Pictures 340 and 341: the crash server's boxes, with and without a restart.
// The box is shown inside a plain caption row that carries its title, as the
// desktop's window frame would (an offscreen grab has no frame).
#include "CrashBox.h"

#include <QLabel>
#include <QMessageBox>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

void tourCrashServerBoxes(const std::function<void(const QString &, QWidget *)> &shoot)
{
    const struct
    {
        const char *name;
        const char *text;
    } boxes[] = {
        {"340-crash-server-restart-box", fenwell::kRestartText},
        {"341-crash-server-no-restart-box", fenwell::kNoRestartText},
    };
    for (const auto &b : boxes) {
        QWidget window;
        window.setObjectName(QStringLiteral("tourCrashBox"));
        window.setStyleSheet(QStringLiteral("#tourCrashBox{background:#FFFFFF;border:1px solid #B8BEC6;}"
                                            "#tourCrashCaption{background:#E9ECEF;padding:6px 10px;}"));
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(1, 1, 1, 1);
        layout->setSpacing(0);
        auto *caption = new QLabel(QString::fromUtf8(fenwell::kBoxTitle), &window);
        caption->setObjectName(QStringLiteral("tourCrashCaption"));
        layout->addWidget(caption);
        auto box = fenwell::makeMessageBox(QString::fromUtf8(fenwell::kBoxTitle), QString::fromUtf8(b.text));
        box->setWindowFlags(Qt::Widget);
        layout->addWidget(box.release()); // the window owns it now
        window.show();
        shoot(QString::fromLatin1(b.name), &window);
    }
}

// Pictures 340 and 341: the crash server's boxes, with and without a restart,
// in the caption frame the tour gives windows (an offscreen grab has none).
#include "CrashBox.h"
#include "TourFrame.h"

#include <QMessageBox>
#include <QString>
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
        const auto box = fenwell::makeMessageBox(QString::fromUtf8(fenwell::kBoxTitle), QString::fromUtf8(b.text));
        tour::Framed frame(box.get());
        shoot(QString::fromLatin1(b.name), frame.widget());
    }
}

// A run of the program's export, in a process of its own: "export FILE"
// writes one label page to FILE through the export dialog and exits as soon
// as it is done (nothing saved at exit); "start" prints where the next
// export's file dialog starts.
#include "BarcodeLabel.h"
#include "ExportBarcodePdf.h"
#include "FileDialogs.h"

#include "DQLaunchContext.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

class RecordingDialogs : public FileDialogs
{
public:
    QString saveFileName(QWidget *, const QString &, const QString &startPath, const QString &) override
    {
        asked = startPath;
        return QString();
    }
    QString asked;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DQLaunchContext::GetInstance()->InitializeLanuchContext();
    const QString mode = app.arguments().value(1);
    if (mode == QLatin1String("start")) {
        auto dialogs = std::make_shared<RecordingDialogs>();
        FileDialogs::setInstance(dialogs);
        askExportFile(savedExportPath(), nullptr);
        std::printf("%s\n", dialogs->asked.toUtf8().constData());
        return 0;
    }
    if (mode != QLatin1String("export") || argc < 3)
        return 2;
    QWidget window;
    window.resize(800, 600);
    window.show();
    ExportBarcodePdf dialog(QPageSize(labelSizeMm(0), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch), 1,
                            app.arguments().value(2), &window);
    QObject::connect(&dialog, &ExportBarcodePdf::requestPaint, [](QPainter *painter, int) {
        drawBarcodeLabel(*painter, 0, QStringLiteral("1234567"), QStringLiteral("一班"), QStringLiteral("张三"));
    });
    auto *complete = dialog.findChild<QPushButton *>(QStringLiteral("btnComplete"));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (complete->isVisibleTo(&dialog))
            dialog.close();
    });
    poll.start(5);
    dialog.exec();
    const bool done = isPdfComplete(app.arguments().value(2));
    std::printf("%s\n", done ? "exported" : "failed");
    // Ends without saving or releasing the settings, as a program that is
    // closed abruptly would.
    std::fflush(stdout);
    std::_Exit(done ? 0 : 1);
}

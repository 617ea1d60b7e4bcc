// The tour's pictures of the updater: its window downloading, waiting for
// the program's files and unpacking, and each message it ends with, in
// English and on a Chinese system.
#include "DQMsgBox.h"
#include "Ravelin.h"
#include "RavelinMain.h"
#include "TourFrame.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTranslator>

#include <QVBoxLayout>

#include <functional>

using tour::Framed;

// Calls shoot with a picture name and the widget to show, once per picture: three of the window
// and eight of the box in each language, 22 in all. The updater's style sheet stands in for the
// program's during the run and is taken off again at the end, so later pictures keep the program's
// look.
void tourUpdater(const std::function<void(const QString &, QWidget *)> &shoot)
{
    ravelinInitResources();
    const QString programSheet = qApp->styleSheet();
    QFile style(QStringLiteral(":Resources/qss/Ravelin.qss"));
    if (style.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
    // Declared outside the loop because installTranslator keeps only a pointer: the translator
    // must outlive the round that uses it.
    QTranslator chinese;
    const bool haveChinese = loadRavelinTranslation(chinese);

    struct Message
    {
        const char *name;
        int type;
        // Translation context; null when text is already the final wording and is shown alike in
        // both languages.
        const char *context;
        const char *text;
    };
    const QList<Message> messages = {
        {"already-started", 0, "QObject",
         "Application has been started,you cannot repeat login.Please exit current application and try again."},
        {"network-error", 3, "Ravelin", "Network or server error, please try again later"},
        {"latest", 3, "Ravelin", "The marking application is the latest version,do not need to update."},
        {"download-failed", 3, "Ravelin", "Download failed, please try again"},
        {"files-in-use", 3, nullptr, "主程序文件占用中,更新失败,请关闭主程序后再次进行更新!"},
        {"update-done", 3, "Ravelin", "Update done."},
        {"update-done-restart", 3, "Ravelin", "Update done, application will be restarted."},
    };

    // Numbers interleave the languages, English even and Chinese odd: the windows take 350, 352,
    // 354 and then 351, 353, 355, the boxes 356 to 370 and then 357 to 371.
    int window = 350;
    int box = 356;
    for (const bool zh : {false, true}) {
        // Must come before the window is built, so that texts translated during its construction
        // are Chinese. If the translation did not load, the zh round still runs and shows the
        // source texts.
        if (zh && haveChinese)
            QCoreApplication::installTranslator(&chinese);
        const QString language = zh ? QStringLiteral("zh") : QStringLiteral("en");
        {
            Ravelin ravelin;
            // 3645 of 10240 is about 36 percent, a download clearly under way.
            ravelin.UpdateDataReadProgress(3645 * 1024, 10240 * 1024);
            // The temporary Framed lives to the end of this statement, so its widget exists for
            // the whole call of shoot.
            shoot(QStringLiteral("%1-updater-downloading-%2").arg(window).arg(language), Framed(&ravelin).widget());
            // Label and bar are set by hand, since nothing is downloaded or unpacked here. These
            // texts are literals and stay Chinese in the English pictures too.
            ravelin.progressLabel()->setText(QStringLiteral("程序文件被占用，等待主程序退出或手动关闭"));
            shoot(QStringLiteral("%1-updater-waiting-%2").arg(window + 2).arg(language), Framed(&ravelin).widget());
            ravelin.progressLabel()->setText(QStringLiteral("正在解压更新包..."));
            ravelin.progressBar()->setRange(0, 100);
            ravelin.progressBar()->setValue(40);
            shoot(QStringLiteral("%1-updater-unpacking-%2").arg(window + 4).arg(language), Framed(&ravelin).widget());
            ++window;

            for (const Message &m : messages) {
                DQMsgBox *msg = DQMsgBox::GetInstance();
                msg->setType(m.type);
                msg->setText(m.context ? QCoreApplication::translate(m.context, m.text) : QString::fromUtf8(m.text));
                {
                    // The inner scope ends the frame before the box is hidden and used for the
                    // next message.
                    Framed frame(msg);
                    shoot(QStringLiteral("%1-updater-box-%2-%3").arg(box + (zh ? 1 : 0)).arg(QString::fromLatin1(m.name), language),
                          frame.widget());
                }
                msg->hide();
                box += 2;
            }
            {
                // A refused package, in install mode: what stays, what runs
                // now and how to go on, in one box.
                DQMsgBox *msg = DQMsgBox::GetInstance();
                msg->setType(3);
                msg->setText(QCoreApplication::translate("Ravelin", "The update package could not be verified and was not "
                                                                    "installed. Version %1 stays installed.")
                                 .arg(QStringLiteral("1.0.0"))
                             + QCoreApplication::translate(
                                 "Ravelin", " The program has closed and does not start again by itself, since logging in "
                                            "waits for the new version: tell your administrator, and open the program "
                                            "again once the problem is solved."));
                {
                    Framed frame(msg);
                    shoot(QStringLiteral("%1-updater-box-refused-%2").arg(box + (zh ? 1 : 0)).arg(language), frame.widget());
                }
                msg->hide();
            }
            // window has moved up by one for the second round; box starts over instead and gets
            // its odd numbers from the 1 added in the names.
            box = 356;
        }
        if (zh)
            QCoreApplication::removeTranslator(&chinese);
    }
    qApp->setStyleSheet(programSheet);
}

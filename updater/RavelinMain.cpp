/*
 * Starts the updater, either as a window or, with --recover alone, as a console run that only
 * settles an interrupted installation. Both ways call Installer::recover with writeVersion as the
 * callback; the console run turns the result into an exit code, while the window run logs it and
 * goes on. The window run first sets up resources, translations and style, then makes sure that it
 * is the only instance, and only after that recovers and opens the window.
 */
#include "RavelinMain.h"

#include "DQMsgBox.h"
#include "Installer.h"
#include "LaunchContext.h"
#include "Ravelin.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstring>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this function has to stay outside them. It
// must run before a ":Resources" path is opened.
void ravelinInitResources()
{
    Q_INIT_RESOURCE(ravelin);
    Q_INIT_RESOURCE(ravelin_translations);
}

bool loadRavelinTranslation(QTranslator &translator)
{
    return translator.load(QStringLiteral(":Resources/language/zh_CN/Ravelin_zh_CN.qm"));
}

namespace {

bool writeVersion(const QString &version)
{
    return ravelin::DQLaunchContext::GetInstance()->WriteVersion(version);
}

// The exit code tells the caller what happened: 0 nothing to do, 1 rolled back or completed, 2
// busy, 3 failed. Only 1 prints a line to standard output, and only 3 writes the error to standard
// error.
int recoverOnly()
{
    ravelin::DQLaunchContext::GetInstance()->InitializeLanuchContext();
    QString error;
    const ravelin::Installer::Recovery r =
        ravelin::Installer::recover(ravelin::DQLaunchContext::programDir(), writeVersion, &error);
    ravelin::DQLaunchContext::DeleteInstance();
    switch (r) {
    case ravelin::Installer::Recovery::Nothing:
        return 0;
    case ravelin::Installer::Recovery::RolledBack:
    case ravelin::Installer::Recovery::Completed: {
        // What is installed now, as the program folder's settings (read
        // anew) name it.
        QString version;
        // The context was deleted above, so this call creates a new one instead of answering with
        // values loaded before the recovery.
        ravelin::DQLaunchContext::GetInstance()->GetVersion(version);
        ravelin::DQLaunchContext::DeleteInstance();
        std::printf(r == ravelin::Installer::Recovery::RolledBack ? "rolled back: version %s kept\n"
                                                                  : "finished: version %s installed\n",
                    version.toUtf8().constData());
        std::fflush(stdout);
        return 1;
    }
    case ravelin::Installer::Recovery::Busy:
        return 2;
    case ravelin::Installer::Recovery::Failed:
        break;
    }
    std::fprintf(stderr, "Ravelin: %s\n", error.toUtf8().constData());
    return 3;
}

} // namespace

int runRavelin(int argc, char **argv)
{
    // A file-size limit makes writes fail (and the update with them) rather
    // than ending the updater in the middle of an installation.
    std::signal(SIGXFSZ, SIG_IGN);

    // This run needs no display, hence QCoreApplication instead of QApplication. With a further
    // argument after --recover the test fails and the window opens.
    if (argc == 2 && std::strcmp(argv[1], "--recover") == 0) {
        QCoreApplication app(argc, argv);
        return recoverOnly();
    }

    QApplication app(argc, argv);
    ravelinInitResources();
    // Plug-ins come only from the program's own folder, never the current one.
    QCoreApplication::addLibraryPath(ravelin::DQLaunchContext::programDir() + QStringLiteral("/plugins"));

    // The program speaks Chinese whatever the system's language, and so does
    // every box and button of its updater.
    QTranslator qtTranslation;
    // installTranslator does not take ownership, so both translators are locals that live until
    // the event loop has ended.
    QTranslator ownTranslation;
    if (qtTranslation.load(QStringLiteral(":Resources/language/zh_CN/qt_zh_CN.qm")))
        QCoreApplication::installTranslator(&qtTranslation);
    if (loadRavelinTranslation(ownTranslation))
        QCoreApplication::installTranslator(&ownTranslation);

    QFile style(QStringLiteral(":Resources/qss/Ravelin.qss"));
    if (style.open(QIODevice::ReadOnly)) {
        QByteArray sheet = style.readAll();
        // The sheet is cut at its first zero byte, so that what follows it does not reach the
        // style parser.
        const int end = sheet.indexOf('\0');
        if (end >= 0)
            sheet.truncate(end);
        app.setStyleSheet(QString::fromUtf8(sheet));
    }

    // Comes before the recovery, so that a second updater leaves without touching an installation
    // the first may be working on.
    SingleInstance instance(QCoreApplication::applicationFilePath());
    if (!instance.isFirst()) {
        DQMsgBox *box = DQMsgBox::GetInstance();
        box->setType(0);
        box->setText(QObject::tr("Application has been started,you cannot repeat login.Please exit current application and try again."));
        box->exec();
        DQMsgBox::DeleteInstance();
        return 0;
    }

    // An installation a killed updater left behind is settled first.
    {
        QString error;
        ravelin::DQLaunchContext::GetInstance()->InitializeLanuchContext();
        // No result stops the updater here; Nothing and Busy fall under default and are not even
        // logged.
        switch (ravelin::Installer::recover(ravelin::DQLaunchContext::programDir(), writeVersion, &error)) {
        case ravelin::Installer::Recovery::RolledBack:
            qWarning() << "an interrupted installation was rolled back";
            break;
        case ravelin::Installer::Recovery::Completed:
            qWarning() << "an updater had finished installing and only its clean-up was left; it is done now";
            break;
        case ravelin::Installer::Recovery::Failed:
            // Rolling back, or the clean-up of a finished installation.
            qWarning() << "what an earlier installation left could not be settled:" << error;
            break;
        default:
            break;
        }
    }

    Ravelin window;
    // Queued because StartUpdate can end before exec() runs, for instance when the version is
    // refused. A direct exit() would have no effect then, while the queued call waits for the
    // event loop.
    QObject::connect(&window, &Ravelin::exitRequested, &app, [](int code) { QCoreApplication::exit(code); },
                     Qt::QueuedConnection);
    window.StartUpdate(argc, argv);
    window.show();
    return app.exec();
}

// Runs the uploads of one workspace: the child of the restart test, until
// it is killed, and, with --end-on-input, of the end test: the workspace is
// opened through the program's facade, as the road and the window open
// theirs, and the program ends as they end (returning from main) once a
// line comes on its standard input.
//   pellmor_upload_child <workspace root> <server base address> <login id> [--end-on-input]
#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "engine/Engine.h"
#include "engine/EnginePublic.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool endOnInput = args.size() == 5 && args.at(4) == QLatin1String("--end-on-input");
    if (args.size() != 4 && !endOnInput)
        return 2;
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    DQLaunchContext::GetInstance()->SetNorVelServer(args.at(2));
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(args.at(3));
    if (endOnInput) {
        if (!pm::EnginePublic::curInstance()->setWorkspace(args.at(1)))
            return 3;
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
            input.setEnabled(false);
            QCoreApplication::quit();
        });
        std::printf("running\n");
        std::fflush(stdout);
        return app.exec();
    }
    auto engine = QSharedPointer<pm::Engine>::create();
    engine->setSelf(engine);
    if (!engine->setWorkspace(args.at(1), QString()))
        return 3;
    std::printf("running\n");
    std::fflush(stdout);
    return app.exec();
}

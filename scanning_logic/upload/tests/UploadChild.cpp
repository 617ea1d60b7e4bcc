// Runs the uploads of one workspace until it is killed: the child of the
// restart test.
//   pellmor_upload_child <workspace root> <server base address> <login id>
#include "DQGlobalVariableMgr.h"
#include "DQLaunchContext.h"
#include "engine/Engine.h"

#include <QCoreApplication>
#include <QNetworkProxy>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    DQLaunchContext::GetInstance()->SetNorVelServer(args.at(2));
    DQGlobalVariableMgr::GetInstance()->SetLoginNorVelID(args.at(3));
    auto engine = QSharedPointer<pm::Engine>::create();
    engine->setSelf(engine);
    if (!engine->setWorkspace(args.at(1), QString()))
        return 3;
    std::printf("running\n");
    std::fflush(stdout);
    return app.exec();
}

// Child of the facade tests: opens a workspace through the facade and lets
// the application object end with the workspace still open, then tells
// whether anything of the workspace outlived it: "closed" (exit code 0) when
// the engine and its upload manager are gone, else "still open" (1).
// Usage: pellmor_facade_end_child <workspace folder>
#include "engine/Engine.h"
#include "engine/EnginePublic.h"
#include "upload/UploadManager.h"

#include <QCoreApplication>
#include <QWeakPointer>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    QWeakPointer<pm::Engine> engine;
    QWeakPointer<pm::UploadManager> uploads;
    {
        QCoreApplication app(argc, argv);
        const QSharedPointer<pm::EnginePublic> facade = pm::EnginePublic::curInstance();
        if (!facade->setWorkspace(QString::fromLocal8Bit(argv[1])))
            return 3;
        engine = facade->engine();
        uploads = facade->uploadManager();
        if (!engine || !uploads)
            return 4;
    }
    const bool closed = !engine && !uploads && !pm::EnginePublic::curInstance()->engine();
    std::printf(closed ? "closed\n" : "still open\n");
    return closed ? 0 : 1;
}

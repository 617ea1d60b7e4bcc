// The stand-in platform server: answers the client's API on 127.0.0.1 for
// local runs and tests.
#include "AccountRoutes.h"
#include "DemoData.h"
#include "ExamRoutes.h"
#include "LabelRoutes.h"
#include "TimeRoutes.h"
#include "ObjectStorage.h"
#include "ResultEndpoint.h"
#include "ScanStatusRoutes.h"
#include "ScanRoutes.h"
#include "StandInServer.h"
#include "StudentRoutes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "DQLaunchContext.h"

int main(int argc, char **argv)
{
    // SIGINT and SIGTERM are taken by a thread of ours (blocked before the
    // server threads start, so they inherit the mask) and end the loop.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in platform server"));
    parser.addHelpOption();
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port (0 = any free port)."), QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption dataOpt(QStringLiteral("data"),
                               QStringLiteral("Data folder (default: a private temporary folder, removed at exit)."),
                               QStringLiteral("dir"));
    QCommandLineOption keyOpt(QStringLiteral("key"), QStringLiteral("Signing key."), QStringLiteral("key"),
                              QString::fromLatin1(DQLaunchContext::defaultSignKey()));
    QCommandLineOption portFileOpt(QStringLiteral("port-file"), QStringLiteral("Write the port here."), QStringLiteral("file"));
    QCommandLineOption demoOpt(QStringLiteral("demo"), QStringLiteral("Serve the demo data."));
    QCommandLineOption offerOpt(QStringLiteral("offer-update"),
                                QStringLiteral("Offer this version to every client older than it: the package "
                                               "\"packages/Ravelin <version>.7z\" of the object storage, with its .sig."),
                                QStringLiteral("version"));
    parser.addOptions({portOpt, dataOpt, keyOpt, portFileOpt, demoOpt, offerOpt});
    parser.process(app);

    // Without a data folder the server's files (object storage, request log)
    // go to a folder of its own, never into the folder it was started from.
    // Made only then: a server killed with a data folder leaves nothing in
    // the temporary folder.
    std::unique_ptr<QTemporaryDir> privateData;
    if (!parser.isSet(dataOpt))
        privateData = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("tallmark-server-XXXXXX")));
    const QString dataDir = privateData ? privateData->path() : parser.value(dataOpt);
    if (dataDir.isEmpty()) {
        std::fprintf(stderr, "tallmark-server: no data folder\n");
        return 1;
    }

    standin::StandInServer server({parser.value(keyOpt), dataDir});
    QStringList demoLines;
    standin::installTransportTestRoutes(server);
    standin::ObjectStorage::install(server);
    standin::AccountRoutes accounts(server);
    if (parser.isSet(offerOpt)) {
        accounts.setVersionAnswer(standin::AccountRoutes::VersionAnswer::Newer, parser.value(offerOpt));
        demoLines << QStringLiteral("  update offered: %1 (%2)")
                         .arg(parser.value(offerOpt), standin::AccountRoutes::packageObject(parser.value(offerOpt)));
    }
    standin::installTimeRoutes(server);
    standin::ResultEndpoint results(server);
    results.installControlRoutes(server);
    standin::ExamRoutes exams(server);
    exams.installControlRoutes(server);
    standin::ExportRoutes exportRoutes(server);
    exportRoutes.installControlRoutes(server);
    standin::demo::Summary demoSummary;
    demoSummary.lines << demoLines;
    standin::ScanRoutes scanRoutes(server);
    scanRoutes.installControlRoutes(server);
    if (parser.isSet(demoOpt)) {
        exams.setData(standin::demo::makeServedDemoData(dataDir, &scanRoutes, &demoSummary));
    }
    standin::StudentRoutes students(server);
    students.installControlRoutes(server);
    if (parser.isSet(demoOpt)) {
        standin::ExamDataSet data = exams.data();
        const standin::StudentSurfaceMap uploaded = standin::demo::makeUploadedStudents(dataDir, &data);
        students.setData(uploaded);
        exams.setData(data);
        for (auto it = uploaded.cbegin(); it != uploaded.cend(); ++it)
            demoSummary.lines << QStringLiteral("  subject %1: %2 students uploaded, 2 sheets each (student endpoint)")
                                     .arg(it.key())
                                     .arg(it.value().size());
    }
    // An accepted result is kept as the platform keeps it: the uploader's
    // statistics count it, and its student's surfaces are served with the
    // stored page images.
    results.addAcceptedListener([&accounts, &students, &exams](const standin::PostedResult &post) {
        accounts.recordUploadedPaper(post.value(QStringLiteral("norvelID")));
        students.recordAccepted(post, exams);
    });
    // What was posted is kept in the data folder: started again on it, the
    // server holds the results it accepted before (their images are in its
    // object storage there too).
    const QString record = QDir(dataDir).filePath(QStringLiteral("results.jsonl"));
    if (!QDir().mkpath(dataDir) || !results.keepRecordIn(record)) {
        std::fprintf(stderr, "tallmark-server: cannot keep the posted results in %s\n", qPrintable(record));
        return 1;
    }
    standin::LabelRoutes labels(server);
    labels.installControlRoutes(server);
    if (parser.isSet(demoOpt))
        labels.setData(standin::demo::makeLabelDemoData(exams.data().exams));
    if (!server.start(static_cast<quint16>(parser.value(portOpt).toUInt()))) {
        std::fprintf(stderr, "tallmark-server: cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(portOpt)));
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", server.port());
    for (const QString &line : demoSummary.lines)
        std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    if (parser.isSet(portFileOpt)) {
        QSaveFile f(parser.value(portFileOpt));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::number(server.port()));
            f.commit();
        }
    }

    std::thread([quitSignals] {
        int sig = 0;
        sigwait(&quitSignals, &sig);
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    }).detach();
    return app.exec();
}

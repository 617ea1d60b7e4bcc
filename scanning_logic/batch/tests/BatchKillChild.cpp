// Child of the batch kill test: imports the images of one folder through the
// folder feeder into batch 1 of an exam database (own cards of the kit's
// template), printing "fed" for each image handed to the run and "done" once the batch
// has stopped.
// Usage: pellmor_batch_kill_child <exam.db> <workspace root> <source folder>
#include "BatchTestSupport.h"

#include "batch/FolderFeeder.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    auto dao = QSharedPointer<pm::ExamDao>::create();
    if (!dao->open(QString::fromLocal8Bit(argv[1])))
        return 3;
    btest::OwnCardKit kit;
    auto exam = QSharedPointer<btest::TestExam>::create(dao, kit.schema());
    auto batch = btest::makeBatch(exam, QString::fromLocal8Bit(argv[2]));
    auto feeder = QSharedPointer<pm::FolderFeeder>::create();
    feeder->setRootDir(QString::fromLocal8Bit(argv[3]));
    batch->setFeeder(feeder);
    // Each image handed to the run is announced, so that the test can kill
    // the process at a chosen point of the run.
    QObject::connect(feeder.data(), &pm::IFeeder::imgReady, &app, [](int, QString) {
        std::printf("fed\n");
        std::fflush(stdout);
    });
    QObject::connect(batch.data(), &pm::Service::stoped, &app, [&] {
        std::printf("done\n");
        std::fflush(stdout);
        app.quit();
    });
    batch->start();
    return app.exec();
}

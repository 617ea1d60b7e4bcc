// Child of the exam engine tests: one thread holds the exam database's lock,
// as a batch job does, while a second thread waits for that lock inside the
// exam engine, making one of its models ("model") or giving a new engine its
// base information, which fills the models made before it ("baseinfo"). Once
// the second thread has waited for the lock for a while, the first one asks
// for the batch model, as a batch job does with the database held. Prints
// "done" and exits with 0 when all of it has ended; were the exam engine's
// lock of its models held while the database is waited for, the two threads
// would wait for each other for ever, and the parent stops this program at
// its deadline.
// Usage: pellmor_lock_order_child <workspace folder> model|baseinfo
#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "db/ExamDbPoolManager.h"
#include "engine/Engine.h"
#include "engine/ExamEngine.h"

#include <QCoreApplication>
#include <QStandardItemModel>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

// The thread whose wait for the exam database's lock is awaited, and
// whether its wait was logged (the lock helper logs every attempt that
// timed out).
std::atomic<pid_t> g_waiter{0};
std::mutex g_mutex;
std::condition_variable g_logged;
bool g_waited = false;

void noteLockWait(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const pid_t waiter = g_waiter.load();
    if (waiter != 0 && message.contains(QStringLiteral("thread%1 获取").arg(waiter))
        && message.contains(pm::ExamDbPoolManager::examDbName())) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_waited = true;
        g_logged.notify_all();
    }
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    qInstallMessageHandler(&noteLockWait);
    QCoreApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QByteArray kind = argv[2];
    if (kind != "model" && kind != "baseinfo")
        return 2;

    QSharedPointer<pm::Engine> engine(new pm::Engine);
    engine->setSelf(engine);
    if (!engine->setWorkspace(root, QString()) || !engine->isEnabled())
        return 3;
    // Nobody else takes the exam database here.
    engine->closeUploads();
    const QString folder = pm::WorkspaceObj::joinPath(QStringLiteral("E"), QStringLiteral("S"));
    engine->makeDir(folder);
    engine->insertNewExamToDbAndModel(QStringLiteral("E_S"), QStringLiteral("E"), QStringLiteral("S"),
                                      QStringLiteral("e"), QStringLiteral("s"), folder);

    QSharedPointer<pm::ExamEngine> exam;
    std::function<void()> waitInside;
    if (kind == "model") {
        // An open exam engine whose models nobody asked for yet.
        exam = engine->examEngine(QStringLiteral("E_S"));
        if (!exam)
            return 4;
        waitInside = [exam] { exam->exameSurfaceModel(); };
    } else {
        // An exam engine whose batch model was asked for before it had its
        // base information (and its database).
        exam = QSharedPointer<pm::ExamEngine>(new pm::ExamEngine, &pm::ExamEngine::deleteOnOwnThread);
        exam->setSelf(exam);
        exam->setEngine(engine);
        exam->setExamDbManager(engine->examDbPoolManager());
        exam->setWorkspace(root, folder);
        exam->examBatchModel();
        waitInside = [exam] {
            exam->setBaseInfo(QStringLiteral("E_S"), QStringLiteral("E"), QStringLiteral("e"), QStringLiteral("S"),
                              QStringLiteral("s"));
        };
    }
    const QSharedPointer<pm::ExamDao> dao = engine->examDbPoolManager()->getExamDao(QStringLiteral("E_S"));
    if (!dao)
        return 5;

    std::promise<void> held;
    std::promise<void> ask;
    std::future<void> isHeld = held.get_future();
    std::future<void> asked = ask.get_future();
    std::thread job([dao, exam, &held, &asked] {
        PM_DB_HELPER(hold, dao);
        held.set_value();
        asked.wait();
        exam->examBatchModel();
    });
    isHeld.wait();
    std::thread waiter([&waitInside] {
        g_waiter = ::gettid();
        waitInside();
    });
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_logged.wait(lock, [] { return g_waited; });
    }
    ask.set_value();
    job.join();
    waiter.join();
    std::printf("done\n");
    exam.reset();
    engine->release();
    return 0;
}

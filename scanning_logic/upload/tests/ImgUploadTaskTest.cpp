// The image upload task runs the uploader as a program of its own: its two
// arguments arrive as they are, its input is empty, its exit code alone
// decides (and tells a storage that did not answer), and a run that is told
// to give up is killed at once.
#include "DQLaunchContext.h"
#include "upload/ImgUploadTask.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// The defaults describe a task that never emitted completed: reported stays false, which tells
// silence apart from a reported failure, where success is false too.
struct Outcome
{
    bool reported = false;
    int surface = 0;
    bool success = false;
    QString remote;
    QString noAnswer;
};

// Runs one task on this thread with the given uploader program.
Outcome runTask(const QString &program, const QString &localFile, const QString &objectName,
                std::shared_ptr<std::atomic<bool>> abort = nullptr)
{
    pm::ImgUploadTask::setUploaderProgramForTesting(program);
    Outcome out;
    pm::ImgUploadTask task(7, localFile, objectName);
    task.setAutoDelete(false);
    if (abort)
        task.setAbortFlag(abort);
    // Connected without a context object, the lambda runs directly in the emitting thread. As
    // run() is called on this thread, out is filled without an event loop by the time run()
    // returns.
    QObject::connect(&task, &pm::ImgUploadTask::completed,
                     [&](int surface, bool success, const QString &remote, const QString &noAnswer) {
                         out.reported = true;
                         out.surface = surface;
                         out.success = success;
                         out.remote = remote;
                         out.noAnswer = noAnswer;
                     });
    task.run();
    // The program is set on the class, not on the task, so it is set back here; the next task in
    // this process would otherwise start this test's script.
    pm::ImgUploadTask::setUploaderProgramForTesting(QString());
    return out;
}

class ImgUploadTaskTest : public ::testing::Test
{
protected:
    // A shell script standing in for the uploader.
    QString script(const QString &name, const QByteArray &body)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // method has to return the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        // Closing writes out the buffered text and ends the write access; Linux can refuse to
        // execute a file that is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // A file that cannot be opened reads as empty, so a script that wrote nothing and one that
    // never ran look the same here; a caller that expects empty text has to check the run's
    // success as well.
    QByteArray read(const QString &name)
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

TEST_F(ImgUploadTaskTest, ArgumentsArriveWholeAndTheInputIsEmpty)
{
    // The script quotes both arguments, and its cat appends whatever the standard input holds, so
    // inherited input would show up as extra text after the second line.
    const QString out = dir.filePath(QStringLiteral("args.txt"));
    // Each argument on a line of its own, then what the standard input held.
    const QString uploader = script(QStringLiteral("uploader"), "printf '%s\\n%s\\n' \"$1\" \"$2\" > '" + out.toUtf8()
                                                                    + "'\ncat >> '" + out.toUtf8() + "'\nexit 0\n");
    // The space and the non-ASCII characters reveal an argument that was split or wrongly encoded.
    // The file is never created, as the script only prints its name.
    const QString file = dir.filePath(QStringLiteral("考试 1/000001.jpg.norvel.png"));
    const Outcome o = runTask(uploader, file, QStringLiteral("exam/考试 1/000001.jpg"));
    ASSERT_TRUE(o.reported);
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.surface, 7);
    EXPECT_EQ(o.remote, QStringLiteral("exam/考试 1/000001.jpg"));
    EXPECT_EQ(QString::fromUtf8(read(QStringLiteral("args.txt"))),
              file + QStringLiteral("\nexam/考试 1/000001.jpg\n"));
}

TEST_F(ImgUploadTaskTest, TheUploaderIsToldTheStorageAddressUnlessItsEnvironmentNamesOne)
{
    const QString out = dir.filePath(QStringLiteral("env.txt"));
    const QString uploader = script(QStringLiteral("env"), "printf '%s' \"$FERRANDEL_STORAGE_URL\" > '"
                                                               + out.toUtf8() + "'\n");
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; the restoring code at the end relies on that difference.
    const QByteArray saved = qgetenv("FERRANDEL_STORAGE_URL");
    QString savedSetting;
    DQLaunchContext::GetInstance()->GetObjectStorage(savedSetting);
    struct Case
    {
        const char *name;
        const char *environment; // nullptr: unset
        const char *setting;
        const char *seen;
    };
    const Case cases[] = {
        {"from the setting", nullptr, "http://store.example/s", "http://store.example/s"},
        {"empty variable, from the setting", "", "http://store.example/s", "http://store.example/s"},
        {"the environment first", "http://127.0.0.1:9/x", "http://store.example/s", "http://127.0.0.1:9/x"},
        {"neither", nullptr, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.environment)
            qputenv("FERRANDEL_STORAGE_URL", c.environment);
        else
            qunsetenv("FERRANDEL_STORAGE_URL");
        DQLaunchContext::GetInstance()->SetObjectStorage(QString::fromLatin1(c.setting));
        // The first two cases expect the same address, so a file left by the first would let the
        // second pass even if its script wrote nothing.
        QFile::remove(out);
        EXPECT_TRUE(runTask(uploader, dir.filePath(QStringLiteral("a.png")), QStringLiteral("exam/a.png")).success);
        EXPECT_EQ(read(QStringLiteral("env.txt")), QByteArray(c.seen));
    }
    DQLaunchContext::GetInstance()->SetObjectStorage(savedSetting);
    if (saved.isNull())
        qunsetenv("FERRANDEL_STORAGE_URL");
    else
        qputenv("FERRANDEL_STORAGE_URL", saved);
}

// Exit code 0 alone is success; the uploader's codes 7 to 9 alone say that
// the object storage did not answer, with its address.
TEST_F(ImgUploadTaskTest, OnlyExitCodeZeroIsSuccess)
{
    struct Case
    {
        const char *name;
        QByteArray body; // empty: no such program
        bool success;
        const char *noAnswer; // what the storage did, when it did not answer
    };
    // The codes 7 to 9 are bracketed by 6 and 10, so a range that is off by one at either end
    // fails a case.
    const Case cases[] = {
        {"exit 0", "exit 0\n", true, nullptr},
        {"exit 1", "exit 1\n", false, nullptr},
        {"exit 6", "exit 6\n", false, nullptr},
        {"exit 7", "exit 7\n", false, "it refused the connection"},
        {"exit 8", "exit 8\n", false, "none came in time"},
        {"exit 9", "exit 9\n", false, "it could not be reached"},
        {"exit 10", "exit 10\n", false, nullptr},
        {"killed by a signal", "kill -9 $$\n", false, nullptr},
        {"not executable", QByteArray(), false, nullptr},
        {"missing", QByteArray(), false, nullptr},
    };
    const QByteArray saved = qgetenv("FERRANDEL_STORAGE_URL");
    qputenv("FERRANDEL_STORAGE_URL", "http://127.0.0.1:9/storage/");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is created under this name, so the case called missing keeps a path that cannot
        // be started.
        QString program = dir.filePath(QStringLiteral("missing-uploader"));
        if (!c.body.isEmpty()) {
            program = script(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')), c.body);
        } else if (QLatin1String(c.name) == QLatin1String("not executable")) {
            program = script(QStringLiteral("plain"), "exit 0\n");
            // The body would exit with 0, so the expected failure can only come from the missing
            // execute permission.
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner);
        }
        const Outcome o = runTask(program, dir.filePath(QStringLiteral("a.png")), QStringLiteral("exam/a.png"));
        ASSERT_TRUE(o.reported);
        EXPECT_EQ(o.success, c.success);
        EXPECT_EQ(o.remote, QStringLiteral("exam/a.png"));
        // For "exit 7", mid(5) leaves "7", and the text ends in "(it refused the connection; the
        // uploader's exit code 7)". A case with a reason must therefore be named "exit" and its
        // number. Without a reason the message must be empty.
        EXPECT_EQ(o.noAnswer, c.noAnswer ? QStringLiteral("the object storage http://127.0.0.1:9/storage/ did not answer "
                                                          "(%1; the uploader's exit code %2)")
                                               .arg(QString::fromLatin1(c.noAnswer), QString::fromLatin1(c.name).mid(5))
                                         : QString());
    }
    if (saved.isNull())
        qunsetenv("FERRANDEL_STORAGE_URL");
    else
        qputenv("FERRANDEL_STORAGE_URL", saved);
}

TEST_F(ImgUploadTaskTest, HungUploaderIsKilledAtTheTimeOutOrWhenTheOwnerGivesUp)
{
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString uploader =
        script(QStringLiteral("hang"), "echo $$ > '" + pidFile.toUtf8() + "'\nwhile :; do sleep 1; done\n");

    // The time-out.
    DQLaunchContext::GetInstance()->SetUploaderTimeoutMs(300);
    QElapsedTimer clock;
    clock.start();
    Outcome o = runTask(uploader, dir.filePath(QStringLiteral("a.png")), QStringLiteral("exam/a.png"));
    EXPECT_TRUE(o.reported);
    EXPECT_FALSE(o.success);
    // The bound is far above the 300 ms limit to allow for a busy machine, yet still shows that
    // the endless script was cut short.
    EXPECT_LT(clock.elapsed(), 20000);
    const int first = read(QStringLiteral("pid")).trimmed().toInt();
    // Without a real pid the next check would prove nothing: an unreadable file gives 0, and
    // /proc/0 does not exist.
    ASSERT_GT(first, 0);
    // A process that was killed but not waited for keeps its /proc entry as a zombie, so the
    // missing entry shows that both were done.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(first))) << "the hung uploader was reaped";
    DQLaunchContext::GetInstance()->SetUploaderTimeoutMs(DQLaunchContext::kDefaultUploaderTimeoutMs);

    // The owner giving up (the flag is already set: the wait ends at its
    // first look, long before the default time-out).
    QFile::remove(pidFile);
    auto abort = std::make_shared<std::atomic<bool>>(true);
    clock.restart();
    o = runTask(uploader, dir.filePath(QStringLiteral("a.png")), QStringLiteral("exam/a.png"), abort);
    EXPECT_TRUE(o.reported);
    EXPECT_FALSE(o.success);
    EXPECT_LT(clock.elapsed(), 20000);
}

} // namespace

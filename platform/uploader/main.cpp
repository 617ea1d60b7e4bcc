// Ferrandel: stores one local file in object storage.
//
//   Ferrandel <local file> <object name>
//
// PUTs the file to <object storage base>/<object name> and exits 0 only when
// the store answered with a 2xx status. The base address is the setting
// "App/ObjectStorage"; FERRANDEL_STORAGE_URL overrides it for local runs.
//
// Exit codes: 0 stored, 1 failure provoked for a test, 2 wrong arguments,
// 3 unsafe object name, 4 unreadable file, 5 no storage address, 6 the store
// refused or could not be reached.
//
// Test hooks (environment):
//   FERRANDEL_FAKE_MODE   fail | crash | hang | hang:<ms>   (hang:<ms> then uploads)
//   FERRANDEL_FAKE_MATCH  apply the mode only to object names containing one of
//                         these texts (separated by ",")
//   FERRANDEL_CALL_LOG    file to which one line per call is appended:
//                         "<object name>\t<local file>\t<mode>"
#include "ObjectName.h"

#include "DQLaunchContext.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpSocket>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

enum Exit { Stored = 0, Provoked = 1, Usage = 2, BadName = 3, BadFile = 4, NoStorage = 5, StoreFailed = 6 };

void logCall(const QString &object, const QString &file, const QString &mode)
{
    const QByteArray path = qgetenv("FERRANDEL_CALL_LOG");
    if (path.isEmpty())
        return;
    const QByteArray line = (object + QLatin1Char('\t') + file + QLatin1Char('\t') + mode).toUtf8() + '\n';
    // One write with O_APPEND, so lines of concurrent runs never mix.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const ssize_t n = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
    (void)n;
    ::close(fd);
}

int fail(int code, const char *message)
{
    std::fprintf(stderr, "Ferrandel: %s\n", message);
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    const pid_t parentAtStart = ::getppid();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return fail(Usage, "usage: Ferrandel <local file> <object name>");
    const QString file = args.at(1);
    const QString object = args.at(2);

    QString mode = QString::fromUtf8(qgetenv("FERRANDEL_FAKE_MODE"));
    const QString match = QString::fromUtf8(qgetenv("FERRANDEL_FAKE_MATCH"));
    if (!match.isEmpty()) {
        bool hit = false;
        for (const QString &m : match.split(QLatin1Char(','), Qt::SkipEmptyParts))
            hit = hit || object.contains(m);
        if (!hit)
            mode.clear();
    }
    if (mode.startsWith(QLatin1String("hang"))) {
        // A hung run never outlives whoever waits for it (also when that one
        // died before this line).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parentAtStart)
            return fail(Provoked, "the caller has gone");
    }
    // Logged once the run is tied to its caller, so a test that saw the line
    // may kill the caller.
    logCall(object, file, mode);

    if (!ferrandel::isSafeObjectName(object))
        return fail(BadName, "the object name must be a relative path without \"..\"");

    if (mode == QLatin1String("fail"))
        return fail(Provoked, "failure provoked by FERRANDEL_FAKE_MODE");
    if (mode == QLatin1String("crash"))
        std::abort();
    if (mode == QLatin1String("hang")) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode.startsWith(QLatin1String("hang:")))
        std::this_thread::sleep_for(std::chrono::milliseconds(mode.mid(5).toInt()));

    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return fail(BadFile, "cannot read the local file");
    const QByteArray data = in.readAll();
    in.close();

    QString base = QString::fromUtf8(qgetenv("FERRANDEL_STORAGE_URL"));
    if (base.isEmpty())
        DQLaunchContext::GetInstance()->GetObjectStorage(base);
    if (base.isEmpty())
        return fail(NoStorage, "no object storage address is set (App/ObjectStorage)");
    const QUrl url(ferrandel::objectUrl(base, object));
    if (!url.isValid() || url.scheme().isEmpty())
        return fail(NoStorage, "the object storage address is not a URL");

    // A plain HTTP/1.1 PUT over one connection: the stand-in store speaks
    // plain HTTP on loopback, and a full network stack costs more to start
    // than the upload itself.
    if (url.scheme() != QLatin1String("http"))
        return fail(NoStorage, "only http:// object storage addresses are supported");
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    if (!socket.waitForConnected(30000))
        return fail(StoreFailed, qPrintable(QStringLiteral("cannot reach the store: %1").arg(socket.errorString())));
    QByteArray request = "PUT " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\n";
    request += "Host: " + url.host().toUtf8() + ':' + QByteArray::number(url.port(80)) + "\r\n";
    request += "Content-Type: application/octet-stream\r\n";
    request += "Content-Length: " + QByteArray::number(data.size()) + "\r\nConnection: close\r\n\r\n";
    socket.write(request);
    socket.write(data);
    QByteArray reply;
    while (!reply.contains("\r\n") && socket.state() == QAbstractSocket::ConnectedState) {
        if (!socket.waitForReadyRead(60000))
            break;
        reply += socket.readAll();
    }
    reply += socket.readAll();
    const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
    const int status = statusLine.size() > 1 && statusLine.at(0).startsWith("HTTP/") ? statusLine.at(1).toInt() : 0;
    if (status < 200 || status >= 300)
        return fail(StoreFailed, qPrintable(QStringLiteral("the store answered %1").arg(status)));
    return Stored;
}

/*
 * Runs a private cupsd for tests and manages its queues over a local socket. start() fills the
 * temporary folder with a shell back-end and two configuration files, launches the daemon and
 * points this process's CUPS client at its socket. addQueue() writes a printer description and
 * sends it through adminRequest() with a device URI that names the output folder, which is how the
 * back-end learns where to put a job. Pausing and rejecting use the same request path with the
 * operation alone. Calls that fail return false and leave the reason in m_error.
 */
#include "labels/PrivateCupsd.h"

#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <cups/cups.h>

#include <sys/stat.h>

namespace tallmark::test {

namespace {

// Replaces the file's content and succeeds only when write() took the whole text. The permissions
// are set after the close, and an empty set leaves those the file was created with.
bool writeFile(const QString &path, const QByteArray &text, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = file.write(text) == text.size();
    file.close();
    if (permissions)
        file.setPermissions(permissions);
    return ok;
}

// A driver description that offers the given paper sizes and takes the PDF
// it is sent as it is (no filter).
QByteArray ppdFor(const QString &name, const QList<QSizeF> &sizesMm)
{
    // One paper size as the description repeats it: the key ties the entries of a size together
    // across sections, and w and h are in points.
    struct Size
    {
        QString key;
        QString text;
        double w;
        double h;
    };
    QList<Size> sizes;
    for (const QSizeF &mm : sizesMm) {
        // A point is 1/72 inch and an inch is 25.4 mm, so 100 x 50 mm becomes 283.46 x 141.73
        // points. The key rounds this to w283h142, while the entries below keep two decimals.
        const double w = mm.width() * 72.0 / 25.4;
        const double h = mm.height() * 72.0 / 25.4;
        sizes.append({QStringLiteral("w%1h%2").arg(qRound(w)).arg(qRound(h)),
                      QStringLiteral("%1x%2mm").arg(mm.width()).arg(mm.height()), w, h});
    }
    QString ppd;
    QTextStream out(&ppd);
    out << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
           "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n"
           "*Manufacturer: \"Test\"\n*Product: \"("
        << name << ")\"\n*ModelName: \"" << name << "\"\n*ShortNickName: \"" << name << "\"\n*NickName: \"" << name
        << "\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
           "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n*TTRasterizer: Type42\n"
           "*cupsVersion: 2.4\n*cupsFilter2: \"application/pdf application/vnd.cups-pdf 0 -\"\n";
    // The first size given is the default in each section; an empty list leaves the default name
    // empty.
    const QString first = sizes.isEmpty() ? QString() : sizes.first().key;
    // Writes one option with a choice per size. PageSize and PageRegion both come from here, so
    // their keys stay equal.
    auto option = [&](const char *keyword, const char *label) {
        out << "*OpenUI *" << keyword << "/" << label << ": PickOne\n*OrderDependency: 10 AnySetup *" << keyword
            << "\n*Default" << keyword << ": " << first << "\n";
        for (const Size &s : sizes)
            out << "*" << keyword << " " << s.key << "/" << s.text << ": \"<</PageSize[" << QString::number(s.w, 'f', 2)
                << " " << QString::number(s.h, 'f', 2) << "]>>setpagedevice\"\n";
        out << "*CloseUI: *" << keyword << "\n";
    };
    option("PageSize", "Media Size");
    option("PageRegion", "Media Size");
    out << "*DefaultImageableArea: " << first << "\n";
    // The area starts at 0 0 and covers the full sheet, so the queue has no unprintable margins.
    for (const Size &s : sizes)
        out << "*ImageableArea " << s.key << "/" << s.text << ": \"0 0 " << QString::number(s.w, 'f', 2) << " "
            << QString::number(s.h, 'f', 2) << "\"\n";
    out << "*DefaultPaperDimension: " << first << "\n";
    for (const Size &s : sizes)
        out << "*PaperDimension " << s.key << "/" << s.text << ": \"" << QString::number(s.w, 'f', 2) << " "
            << QString::number(s.h, 'f', 2) << "\"\n";
    out.flush();
    return ppd.toUtf8();
}

} // namespace

PrivateCupsd::PrivateCupsd() = default;

PrivateCupsd::~PrivateCupsd() { stop(); }

QString PrivateCupsd::socketPath() const { return m_dir.filePath(QStringLiteral("cups.sock")); }

QString PrivateCupsd::outputFolder(const QString &queue) const { return m_dir.filePath(QStringLiteral("out/") + queue); }

bool PrivateCupsd::start()
{
    const QString cupsd =
        QStandardPaths::findExecutable(QStringLiteral("cupsd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (cupsd.isEmpty()) {
        m_error = QStringLiteral("cupsd is not installed (scripts/setup installs cups-daemon)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QDir root(m_dir.path());
    // mkpath() creates missing parents too, so bin/backend also makes the bin folder that the
    // links below go into.
    for (const char *sub : {"spool", "cache", "state", "tmp", "log", "out", "bin/backend"})
        root.mkpath(QLatin1String(sub));
    // Programs of the print system, with our back-end in place of the others.
    for (const char *sub : {"daemon", "filter", "cgi-bin", "monitor", "notifier", "driver"}) {
        // A system folder that does not exist is skipped. The backend folder is not linked: it is
        // a real folder that holds our script.
        const QString system = QStringLiteral("/usr/lib/cups/") + QLatin1String(sub);
        if (QFileInfo::exists(system))
            QFile::link(system, root.filePath(QStringLiteral("bin/") + QLatin1String(sub)));
    }
    // Called without arguments the script announces its device. For a job it takes the folder from
    // DEVICE_URI: tallmark-pdf:/tmp/x/out/q and job 7 give /tmp/x/out/q/job-7.pdf. The data comes
    // from the sixth argument or from standard input, and goes to a .part file first, so a test
    // that sees the final name finds a complete file.
    const QByteArray backend =
        "#!/bin/sh\n"
        "# job user title copies options [file]: writes the job into the folder of the device URI.\n"
        "if [ $# -eq 0 ]; then echo 'direct tallmark-pdf \"Unknown\" \"PDF folder\"'; exit 0; fi\n"
        "dir=\"${DEVICE_URI#tallmark-pdf:}\"\n"
        "out=\"$dir/job-$1.pdf\"\n"
        "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\" || exit 1; else cat > \"$out.part\" || exit 1; fi\n"
        "mv \"$out.part\" \"$out\"\n";
    // The back-end runs as the daemon's own user only when no one else may run it.
    if (!writeFile(root.filePath(QStringLiteral("bin/backend/tallmark-pdf")), backend,
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_error = QStringLiteral("cannot write the back-end");
        return false;
    }
    const QString path = m_dir.path();
    // Every %1 becomes the temporary folder, so spool, state and logs stay in it. ServerBin names
    // the bin folder built above; only the data files come from the system.
    const QByteArray files = QStringLiteral(
                                 "ServerRoot %1\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir %1/state\n"
                                 "TempDir %1/tmp\nErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
                                 "PageLog %1/log/page_log\nPrintcap %1/printcap\nServerBin %1/bin\n"
                                 "DataDir /usr/share/cups\n")
                                 .arg(path)
                                 .toUtf8();
    // The socket is the only address listened on. Authentication is off so that adminRequest() can
    // work without a password prompt.
    const QByteArray conf = QStringLiteral(
                                "Listen %1\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                                .arg(socketPath())
                                .toUtf8();
    if (!writeFile(root.filePath(QStringLiteral("cups-files.conf")), files) ||
        !writeFile(root.filePath(QStringLiteral("cupsd.conf")), conf)) {
        m_error = QStringLiteral("cannot write the configuration");
        return false;
    }
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    // With -f the daemon stays in the foreground and remains our child, so m_daemon.state() tells
    // whether it is alive.
    m_daemon.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), root.filePath(QStringLiteral("cupsd.conf")),
                           QStringLiteral("-s"), root.filePath(QStringLiteral("cups-files.conf"))});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("cupsd did not start: ") + m_daemon.errorString();
        return false;
    }

    // The old value must be saved before the next lines overwrite it, because stop() restores it.
    // The flag tells an unset variable from an empty one.
    m_hadServer = qEnvironmentVariableIsSet("CUPS_SERVER");
    m_previousServer = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", socketPath().toUtf8());
    // The variable serves child processes and later lookups; this call sets the server for the
    // calling thread.
    cupsSetServer(socketPath().toUtf8().constData());

    // A started process may not be listening yet, so connections are tried until one succeeds.
    const bool answers = waitUntil(
        [this] {
            // A dead daemon ends the wait at once instead of using up the timeout. True therefore
            // does not prove an answer, and the state is checked again below.
            if (m_daemon.state() != QProcess::Running)
                return true;
            http_t *http = httpConnect2(socketPath().toUtf8().constData(), 0, nullptr, AF_UNSPEC,
                                        HTTP_ENCRYPTION_IF_REQUESTED, 1, 1000, nullptr);
            if (!http)
                return false;
            httpClose(http);
            return true;
        },
        20000);
    if (!answers || m_daemon.state() != QProcess::Running) {
        m_error = QStringLiteral("cupsd does not answer: ") + QString::fromUtf8(m_daemon.readAll());
        QFile log(root.filePath(QStringLiteral("log/error_log")));
        if (log.open(QIODevice::ReadOnly))
            m_error += QString::fromUtf8(log.readAll());
        stop();
        return false;
    }
    return true;
}

// Asks politely first and kills the daemon if it has not ended after ten seconds. The CUPS_SERVER
// variable is left alone; stop() deals with it.
void PrivateCupsd::stopDaemon()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(10000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

void PrivateCupsd::stop()
{
    stopDaemon();
    if (m_hadServer)
        qputenv("CUPS_SERVER", m_previousServer);
    else
        qunsetenv("CUPS_SERVER");
    // Null drops the server name set in start() and returns the client to its default lookup.
    cupsSetServer(nullptr);
    m_hadServer = false;
}

// Sends one IPP operation for a queue. An empty deviceUri sends the bare operation, and an empty
// ppdPath sends no file; addQueue() gives both.
bool PrivateCupsd::adminRequest(const QString &queue, int operation, const QString &ppdPath, const QString &deviceUri)
{
    http_t *http = httpConnect2(socketPath().toUtf8().constData(), 0, nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000, nullptr);
    if (!http) {
        m_error = QStringLiteral("cannot connect to cupsd");
        return false;
    }
    ipp_t *request = ippNewRequest(ipp_op_t(operation));
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     queue.toUtf8().constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    if (!deviceUri.isEmpty()) {
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, deviceUri.toUtf8().constData());
        // A new queue has to accept jobs and be idle, or its first job would not print.
        ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    }
    const QByteArray ppd = ppdPath.toUtf8();
    // The call consumes the request, so only the response is deleted here.
    ipp_t *response = cupsDoFileRequest(http, request, "/admin/", ppdPath.isEmpty() ? nullptr : ppd.constData());
    // The success codes are the lowest status values, up to this one; anything above is an error.
    const bool ok = cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    if (!ok)
        m_error = QStringLiteral("cupsd refused: ") + QString::fromUtf8(cupsLastErrorString());
    ippDelete(response);
    httpClose(http);
    return ok;
}

bool PrivateCupsd::addQueue(const QString &name, const QList<QSizeF> &sizesMm)
{
    const QString ppdPath = m_dir.filePath(name + QStringLiteral(".ppd"));
    if (!writeFile(ppdPath, ppdFor(name, sizesMm))) {
        m_error = QStringLiteral("cannot write the driver description");
        return false;
    }
    // The back-end does not create the folder, so it has to exist before the first job arrives.
    QDir().mkpath(outputFolder(name));
    return adminRequest(name, IPP_OP_CUPS_ADD_MODIFY_PRINTER, ppdPath,
                        QStringLiteral("tallmark-pdf:") + outputFolder(name));
}

bool PrivateCupsd::pauseQueue(const QString &name) { return adminRequest(name, IPP_OP_PAUSE_PRINTER, QString(), QString()); }

bool PrivateCupsd::rejectJobs(const QString &name)
{
    return adminRequest(name, IPP_OP_CUPS_REJECT_JOBS, QString(), QString());
}

} // namespace tallmark::test

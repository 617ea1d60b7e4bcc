/*
 * Serves the updater's settings from the INI file in the program folder through one shared object.
 * The getters lock its mutex, reach the file through settings(), which opens it on first use, and
 * fall back to a default when a key is missing. Writing the version goes past QSettings straight
 * to the file and then drops the cached object, so the next getter opens the file again. One mutex
 * guards the instance pointer, another the cached settings.
 */
#include "LaunchContext.h"

#include "DefaultSignKey.h"
#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#ifndef TALLMARK_UPDATE_PUBLIC_KEY
#define TALLMARK_UPDATE_PUBLIC_KEY ""
#endif

namespace ravelin {

namespace {

QMutex g_instanceMutex;
DQLaunchContext *g_instance = nullptr;

const QString kVersion = QStringLiteral("App/Version");
const QString kServer = QStringLiteral("App/NorVelServer");
const QString kSignKey = QStringLiteral("App/SignKey");
const QString kPublicKey = QStringLiteral("App/UpdatePublicKey");
const QString kStallTimeout = QStringLiteral("App/UpdateStallTimeoutMs");
const QString kBusyWait = QStringLiteral("App/UpdateBusyWaitMs");

} // namespace

DQLaunchContext::DQLaunchContext() = default;
DQLaunchContext::~DQLaunchContext() = default;

DQLaunchContext *DQLaunchContext::GetInstance()
{
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance)
        g_instance = new DQLaunchContext;
    return g_instance;
}

// Pointers handed out earlier by GetInstance() dangle after this; a later GetInstance() builds a
// new object.
void DQLaunchContext::DeleteInstance()
{
    QMutexLocker lock(&g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

QString DQLaunchContext::programDir()
{
    // Set but empty counts as unset. Without the variable the QCoreApplication must already exist,
    // since applicationDirPath() depends on it.
    const QByteArray overridden = qgetenv("TALLMARK_PROGRAM_DIR");
    if (!overridden.isEmpty())
        return QString::fromUtf8(overridden);
    return QCoreApplication::applicationDirPath();
}

QString DQLaunchContext::settingsPath()
{
    return QDir::toNativeSeparators(programDir() + QStringLiteral("/Application.ini"));
}

void DQLaunchContext::InitializeLanuchContext()
{
    QMutexLocker lock(&m_mutex);
    m_settings = std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
    // The codec has to be set before any value is read, or non-ASCII text would be decoded
    // wrongly.
    m_settings->setIniCodec("UTF-8");
}

// Takes no lock itself: callers must already hold m_mutex, which is not recursive, so locking here
// would deadlock them. The pointer is valid only until WriteVersion() or InitializeLanuchContext()
// replaces the object.
QSettings *DQLaunchContext::settings()
{
    if (!m_settings) {
        m_settings = std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
        m_settings->setIniCodec("UTF-8");
    }
    return m_settings.get();
}

void DQLaunchContext::GetVersion(QString &out)
{
    QMutexLocker lock(&m_mutex);
    out = settings()->value(kVersion, QStringLiteral("1.0.0")).toString();
}

void DQLaunchContext::GetNorVelServer(QString &out)
{
    QMutexLocker lock(&m_mutex);
    out = settings()->value(kServer, QString::fromLatin1(kDefaultServer)).toString();
}

void DQLaunchContext::SetVersion(const QString &value)
{
    // No lock here, because WriteVersion() takes the same non-recursive mutex.
    WriteVersion(value);
}

bool DQLaunchContext::WriteVersion(const QString &value)
{
    QMutexLocker lock(&m_mutex);
    QString error;
    // Only this write is judged: the settings object's status keeps the
    // first problem it met while reading, which says nothing about it.
    const bool written = setIniValue(settingsPath(), QStringLiteral("App"), QStringLiteral("Version"), value, &error);
    if (!written)
        qWarning("updater: the version %s could not be written: %s", qPrintable(value), qPrintable(error));
    // Later reads see the file as it now is.
    m_settings.reset();
    return written;
}

void DQLaunchContext::GetSignKey(QString &out)
{
    QMutexLocker lock(&m_mutex);
    const QString key = settings()->value(kSignKey).toString();
    out = key.isEmpty() ? QString::fromLatin1(tallmark::defaultSignKey()) : key;
}

void DQLaunchContext::GetUpdatePublicKey(QByteArray &out)
{
    QMutexLocker lock(&m_mutex);
    const QString key = settings()->value(kPublicKey).toString().trimmed();
    out = key.isEmpty() ? QByteArray(TALLMARK_UPDATE_PUBLIC_KEY) : key.toLatin1();
}

int DQLaunchContext::stallTimeoutMs()
{
    QMutexLocker lock(&m_mutex);
    bool ok = false;
    const int ms = settings()->value(kStallTimeout).toInt(&ok);
    // A missing key or text that is no number clears ok, so "abc", "0" and "-5" all give 30000,
    // while "5000" gives 5000.
    return ok && ms > 0 ? ms : kDefaultStallTimeoutMs;
}

int DQLaunchContext::busyWaitMs()
{
    QMutexLocker lock(&m_mutex);
    bool ok = false;
    const int ms = settings()->value(kBusyWait).toInt(&ok);
    return ok && ms > 0 ? ms : kDefaultBusyWaitMs;
}

} // namespace ravelin

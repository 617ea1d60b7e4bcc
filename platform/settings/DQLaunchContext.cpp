/*
 * Answers settings from two maps in memory, one filled from the program's ini file and one from
 * the user's. The first getter or setter loads both; InitializeLanuchContext loads them again. A
 * setter changes its map and at once writes that one value to the file, and a failed write is
 * marked for SaveModifyConfig to repeat. The password takes another path: it is held in memory and
 * reaches the secret store only in SaveModifyConfig. One mutex per instance covers the maps, the
 * marks and the password.
 */
#include "DQLaunchContext.h"

#include "DefaultSignKey.h"
#include "SecretStore.h"
#include "SettingsFile.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QVariant>

namespace {

// These strings are the group and name inside the ini files; changing one makes values already
// stored under it unreachable.
const QString kAppVersion = QStringLiteral("App/Version");
const QString kAppServer = QStringLiteral("App/NorVelServer");
const QString kAppSignKey = QStringLiteral("App/SignKey");
const QString kAppObjectStorage = QStringLiteral("App/ObjectStorage");
const QString kAppUploaderTimeout = QStringLiteral("App/UploaderTimeoutMs");
const QString kAppTimeServer = QStringLiteral("App/TimeServer");
const QString kAppImageMaxPixels = QStringLiteral("App/ImageMaxPixels");
const QString kAppImageMaxFileMB = QStringLiteral("App/ImageMaxFileMB");
const QString kAppImageMinSide = QStringLiteral("App/ImageMinSide");

const QString kLoginId = QStringLiteral("Login/NorVelID");
const QString kRemember = QStringLiteral("Login/Remember");
const QString kAutoLogin = QStringLiteral("Login/AutoLogin");
const QString kWorkPath = QStringLiteral("Paths/WorkPath");
const QString kExportPath = QStringLiteral("Paths/ExportPath");
const QString kPrinterName = QStringLiteral("Print/PrinterName");
const QString kLabelType = QStringLiteral("Print/LabelType");
const QString kLeftMargin = QStringLiteral("Print/LeftMargin");
const QString kTopMargin = QStringLiteral("Print/TopMargin");
const QString kHorSpace = QStringLiteral("Print/HorSpace");
const QString kVerSpace = QStringLiteral("Print/VerSpace");
const QString kCountPerStudent = QStringLiteral("Print/CountPerStudent");
const QString kPrintOrderType = QStringLiteral("Print/PrintOrderType");
const QString kPageStudentType = QStringLiteral("Print/PageStudentType");
const QString kScannerChoices = QStringLiteral("Scanner/Choices");

// Keyring entries are filed under this service name, so passwords remembered earlier are found
// only while it stays the same.
const QString kKeyringService = QStringLiteral("Tallmark");

// Guards only the creation and deletion of the instance; the settings have their own mutex in
// Private.
QMutex g_instanceMutex;
DQLaunchContext *g_instance = nullptr;

} // namespace

struct DQLaunchContext::Private
{
    // Recursive because the keyring store runs a local event loop while this is held, and a
    // handler running in that loop may call a getter on the same thread.
    QMutex mutex{QMutex::Recursive};
    bool loaded = false;
    QVariantMap app;  // values of Application.ini
    QVariantMap user; // values of the per-user file
    QSet<QString> appChanged; // set but not yet written
    // Tells an unknown password from a known empty one: SaveModifyConfig removes the stored entry
    // for a known empty password but leaves it alone for an unknown one.
    bool passwordKnown = false;
    QString password;
    std::shared_ptr<SecretStore> secrets = std::make_shared<KeyringSecretStore>(kKeyringService);

    static QString appPath() { return dunmore::programDir() + QStringLiteral("/Application.ini"); }
    static QString userPath() { return dunmore::userConfigDir() + QStringLiteral("/launch.ini"); }

    // Called with the mutex held. The maps are replaced by what the files contain, so application
    // values still waiting to be written are dropped.
    void load()
    {
        app.clear();
        user.clear();
        appChanged.clear();
        {
            auto ini = dunmore::openIni(appPath());
            for (const QString &key : ini->allKeys())
                app.insert(key, ini->value(key));
        }
        {
            auto ini = dunmore::openIni(userPath());
            for (const QString &key : ini->allKeys())
                user.insert(key, ini->value(key));
        }
        // Forgotten before the store is asked, so a failed read leaves the password unknown and
        // not the one of an earlier load.
        passwordKnown = false;
        password.clear();
        // The account names the entry in the secret store, so the user map has to be filled first.
        // The store is not asked at all when Remember is off or no account is stored.
        const QString account = user.value(kLoginId).toString();
        if (user.value(kRemember).toBool() && !account.isEmpty()) {
            QString secret;
            if (secrets->read(account, secret)) {
                password = secret;
                passwordKnown = true;
            }
        }
        loaded = true;
    }

    void ensureLoaded()
    {
        // Lets getters and setters work without a prior InitializeLanuchContext.
        if (!loaded)
            load();
    }

    // The map comes in by reference and is first read under the lock, after ensureLoaded has
    // filled it. canConvert goes by type, not by content: a stored text "abc" counts as
    // convertible to int and gives 0, while a missing key leaves out as it was.
    template <typename T>
    void get(const QVariantMap &map, const QString &key, T &out)
    {
        QMutexLocker lock(&mutex);
        ensureLoaded();
        auto it = map.constFind(key);
        if (it != map.constEnd() && it->canConvert<T>())
            out = it->value<T>();
    }

    // Setters write through: the value is in its file when the setter
    // returns, so it outlives the program however it ends. A value that
    // could not be written stays pending for SaveModifyConfig.
    template <typename T>
    void setUser(const QString &key, const T &value)
    {
        QMutexLocker lock(&mutex);
        ensureLoaded();
        // The map is changed even when the write fails, so getters give the new value for the rest
        // of the run.
        user.insert(key, QVariant::fromValue(value));
        if (!writeUser({{key, user.value(key)}}))
            userPending = true;
    }

    void setApp(const QString &key, const QString &value)
    {
        QMutexLocker lock(&mutex);
        ensureLoaded();
        app.insert(key, value);
        // Marked before the write and unmarked only on success, so a failure leaves exactly this
        // key for SaveModifyConfig.
        appChanged.insert(key);
        if (writeApp({{key, value}}))
            appChanged.remove(key);
    }

    // With privateFile the file becomes readable and writable by its owner only; without it, an
    // existing file keeps its permissions.
    static bool write(const QString &path, const QVariantMap &values, bool privateFile)
    {
        if (dunmore::writeIniValues(path, values, privateFile))
            return true;
        qWarning() << "settings: could not write" << path;
        return false;
    }
    static bool writeUser(const QVariantMap &values) { return write(userPath(), values, true); }
    static bool writeApp(const QVariantMap &values) { return write(appPath(), values, false); }

    // One flag for the whole user file: after any failure SaveModifyConfig writes the entire user
    // map, whereas application values are tracked key by key.
    bool userPending = false;
};

DQLaunchContext::DQLaunchContext() : d(std::make_unique<Private>()) {}
DQLaunchContext::~DQLaunchContext() = default;

DQLaunchContext *DQLaunchContext::GetInstance()
{
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance)
        g_instance = new DQLaunchContext;
    return g_instance;
}

// Pointers from GetInstance are invalid afterwards, and the next GetInstance makes a new object
// that reads the files again. Nothing is saved here, so SaveModifyConfig has to come first if the
// password is to be remembered.
void DQLaunchContext::DeleteInstance()
{
    QMutexLocker lock(&g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

const char *DQLaunchContext::defaultSignKey()
{
    return tallmark::defaultSignKey();
}

// Reads the files again even when they are already loaded. The result is true in every case;
// missing files just leave the maps empty.
bool DQLaunchContext::InitializeLanuchContext()
{
    QMutexLocker lock(&d->mutex);
    d->load();
    return true;
}

// Clearing loaded makes the next access load again, so the password comes from the new store. One
// that was set but not saved is lost.
void DQLaunchContext::setSecretStore(std::shared_ptr<SecretStore> store)
{
    QMutexLocker lock(&d->mutex);
    d->secrets = std::move(store);
    d->loaded = false;
}

void DQLaunchContext::SaveModifyConfig()
{
    QMutexLocker lock(&d->mutex);
    d->ensureLoaded();

    // Values are written as they are set; this writes what is still pending
    // (a write that failed earlier) and the remembered password.
    if (d->userPending && d->writeUser(d->user))
        d->userPending = false;
    // Only the marked keys are written, so other values in the program's file stay as they are
    // there.
    if (!d->appChanged.isEmpty()) {
        QVariantMap pending;
        for (const QString &key : qAsConst(d->appChanged))
            pending.insert(key, d->app.value(key));
        if (d->writeApp(pending))
            d->appChanged.clear();
    }

    // The password never goes into a file: it is kept in the desktop keyring
    // or not at all.
    const QString account = d->user.value(kLoginId).toString();
    // Without an account there is no name to file the password under.
    if (account.isEmpty())
        return;
    const bool remember = d->user.value(kRemember).toBool();
    // Three outcomes: Remember on with a known, non-empty password stores it; Remember off, or a
    // password known to be empty, removes the entry; Remember on with an unknown password, as
    // after a failed read, leaves the entry untouched.
    if (remember && d->passwordKnown && !d->password.isEmpty()) {
        if (!d->secrets->write(account, d->password))
            qWarning() << "settings: no keyring is available; only the account is remembered";
    } else if (!remember || (d->passwordKnown && d->password.isEmpty())) {
        d->secrets->remove(account);
    }
}

void DQLaunchContext::GetNorVelServer(QString &out) { d->get(d->app, kAppServer, out); }
void DQLaunchContext::SetNorVelServer(const QString &value) { d->setApp(kAppServer, value); }

// Unlike most getters this one always sets out, to "1.0.0" when no version is stored.
void DQLaunchContext::GetVersion(QString &out)
{
    QMutexLocker lock(&d->mutex);
    d->ensureLoaded();
    out = d->app.value(kAppVersion, QStringLiteral("1.0.0")).toString();
}

void DQLaunchContext::SetVersion(const QString &value) { d->setApp(kAppVersion, value); }

void DQLaunchContext::GetTimeServer(QString &out)
{
    // Read into a local first, so that an empty stored time server leads on to the server address
    // and does not blank the caller's value. If both are empty, out stays as it was.
    QString value;
    d->get(d->app, kAppTimeServer, value);
    if (value.isEmpty())
        d->get(d->app, kAppServer, value);
    if (!value.isEmpty())
        out = value;
}

void DQLaunchContext::SetTimeServer(const QString &value) { d->setApp(kAppTimeServer, value); }

// Always sets out: a missing or empty stored key gives the built-in one.
void DQLaunchContext::GetSignKey(QString &out)
{
    QMutexLocker lock(&d->mutex);
    d->ensureLoaded();
    const QString key = d->app.value(kAppSignKey).toString();
    out = key.isEmpty() ? QString::fromLatin1(defaultSignKey()) : key;
}

void DQLaunchContext::GetObjectStorage(QString &out) { d->get(d->app, kAppObjectStorage, out); }
void DQLaunchContext::SetObjectStorage(const QString &value) { d->setApp(kAppObjectStorage, value); }

void DQLaunchContext::GetUploaderTimeoutMs(int &out)
{
    QMutexLocker lock(&d->mutex);
    d->ensureLoaded();
    // A missing or non-numeric value leaves ok false. So "250" gives 250, while "0", "-5" and
    // "soon" give 300000.
    bool ok = false;
    const int ms = d->app.value(kAppUploaderTimeout).toInt(&ok);
    out = ok && ms > 0 ? ms : kDefaultUploaderTimeoutMs;
}

void DQLaunchContext::SetUploaderTimeoutMs(int value) { d->setApp(kAppUploaderTimeout, QString::number(value)); }

namespace {
// A stored positive whole number, or nothing.
bool positiveNumber(const QVariant &value, qint64 &out)
{
    // Goes through text because an ini file yields strings. " 40 " gives 40; "0", "1.5" and
    // numbers too large for 64 bits are refused, and out is then not touched.
    bool ok = false;
    const qint64 n = value.toString().trimmed().toLongLong(&ok);
    if (!ok || n < 1)
        return false;
    out = n;
    return true;
}
} // namespace

void DQLaunchContext::GetImageMaxPixels(qint64 &out)
{
    QMutexLocker lock(&d->mutex);
    d->ensureLoaded();
    positiveNumber(d->app.value(kAppImageMaxPixels), out);
}

// The value is stored unchecked; after setting 0 the getter finds it unusable and leaves its
// argument alone.
void DQLaunchContext::SetImageMaxPixels(qint64 value) { d->setApp(kAppImageMaxPixels, QString::number(value)); }

void DQLaunchContext::GetImageMaxFileMB(qint64 &out)
{
    QMutexLocker lock(&d->mutex);
    d->ensureLoaded();
    positiveNumber(d->app.value(kAppImageMaxFileMB), out);
}

void DQLaunchContext::SetImageMaxFileMB(qint64 value) { d->setApp(kAppImageMaxFileMB, QString::number(value)); }

void DQLaunchContext::GetImageMinSide(int &out)
{
    QMutexLocker lock(&d->mutex);
    d->ensureLoaded();
    qint64 n = 0;
    // The upper bound keeps the cast to int exact; 1000001 is treated like a missing value.
    if (positiveNumber(d->app.value(kAppImageMinSide), n) && n <= 1000000)
        out = int(n);
}

void DQLaunchContext::SetImageMinSide(int value) { d->setApp(kAppImageMinSide, QString::number(value)); }

void DQLaunchContext::GetRemember(bool &out) { d->get(d->user, kRemember, out); }
// Turning this off leaves the keyring entry in place until SaveModifyConfig removes it.
void DQLaunchContext::SetRemember(bool value) { d->setUser(kRemember, value); }
void DQLaunchContext::GetAutoLogin(bool &out) { d->get(d->user, kAutoLogin, out); }
void DQLaunchContext::SetAutoLogin(bool value) { d->setUser(kAutoLogin, value); }
void DQLaunchContext::GetLoginNorVelID(QString &out) { d->get(d->user, kLoginId, out); }
// The password in memory does not change with the account, so SetPassword has to follow for a new
// account before SaveModifyConfig files it.
void DQLaunchContext::SetLoginNorVelID(const QString &value) { d->setUser(kLoginId, value); }

void DQLaunchContext::GetPassword(QString &out)
{
    QMutexLocker lock(&d->mutex);
    d->ensureLoaded();
    if (d->passwordKnown)
        out = d->password;
}

// Unlike the other setters this writes nothing; the value lasts only for the run unless
// SaveModifyConfig stores it.
void DQLaunchContext::SetPassword(const QString &value)
{
    QMutexLocker lock(&d->mutex);
    // Loading must come first, because a load afterwards would clear the password just set.
    d->ensureLoaded();
    d->password = value;
    d->passwordKnown = true;
}

void DQLaunchContext::GetWorkPath(QString &out) { d->get(d->user, kWorkPath, out); }
void DQLaunchContext::SetWorkPath(const QString &value) { d->setUser(kWorkPath, value); }
void DQLaunchContext::GetExportPath(QString &out) { d->get(d->user, kExportPath, out); }
void DQLaunchContext::SetExportPath(const QString &value) { d->setUser(kExportPath, value); }

void DQLaunchContext::GetPrinterName(QString &out) { d->get(d->user, kPrinterName, out); }
void DQLaunchContext::SetPrinterName(const QString &value) { d->setUser(kPrinterName, value); }
// Until the next load the map holds the number as set; after one it holds the text from the file,
// which get converts back.
void DQLaunchContext::GetLabelType(int &out) { d->get(d->user, kLabelType, out); }
void DQLaunchContext::SetLabelType(const int &value) { d->setUser(kLabelType, value); }
void DQLaunchContext::GetLeftMargin(double &out) { d->get(d->user, kLeftMargin, out); }
void DQLaunchContext::SetLeftMargin(const double &value) { d->setUser(kLeftMargin, value); }
void DQLaunchContext::GetTopMargin(double &out) { d->get(d->user, kTopMargin, out); }
void DQLaunchContext::SetTopMargin(const double &value) { d->setUser(kTopMargin, value); }
void DQLaunchContext::GetHorSpace(double &out) { d->get(d->user, kHorSpace, out); }
void DQLaunchContext::SetHorSpace(const double &value) { d->setUser(kHorSpace, value); }
void DQLaunchContext::GetVerSpace(double &out) { d->get(d->user, kVerSpace, out); }
void DQLaunchContext::SetVerSpace(const double &value) { d->setUser(kVerSpace, value); }
void DQLaunchContext::GetCountPerStudent(int &out) { d->get(d->user, kCountPerStudent, out); }
void DQLaunchContext::SetCountPerStudent(const int &value) { d->setUser(kCountPerStudent, value); }
void DQLaunchContext::GetPrintOrderType(int &out) { d->get(d->user, kPrintOrderType, out); }
void DQLaunchContext::SetPrintOrderType(const int &value) { d->setUser(kPrintOrderType, value); }
void DQLaunchContext::GetPageStudentType(int &out) { d->get(d->user, kPageStudentType, out); }
void DQLaunchContext::SetPageStudentType(const int &value) { d->setUser(kPageStudentType, value); }
// Passed through as plain text; the JSON is not checked here.
void DQLaunchContext::GetScannerChoices(QString &out) { d->get(d->user, kScannerChoices, out); }
void DQLaunchContext::SetScannerChoices(const QString &value) { d->setUser(kScannerChoices, value); }

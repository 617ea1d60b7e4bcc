#include "AccountRoutes.h"

#include "ObjectStorage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <QtEndian>

#include <zlib.h>

namespace standin {

// Held by shared pointer from the control object and from the handlers that need it, so it lives
// as long as the last of them. The mutex guards every other field. An empty offeredVersion, md5 or
// signature means "not scripted", and the version handler then works the value out itself.
struct AccountRoutes::State
{
    std::mutex mutex;
    VersionAnswer versionAnswer = VersionAnswer::Same;
    QString offeredVersion;
    QString md5;
    QString signature;
    LoginAnswer loginAnswer = LoginAnswer::Normal;
    QMap<QString, int> uploadedPapers; // login id -> papers uploaded while the server runs
};

namespace {

// The first match wins when a name is repeated. A missing parameter gives an empty string, so
// callers cannot tell it from one sent empty.
QString accountItemValue(const QueryItems &items, const QString &name)
{
    for (const auto &item : items)
        if (item.first == name)
            return item.second;
    return QString();
}

// Adds delta to the last part and returns at once if the result is not negative: 1.4.2 with +1
// gives 1.4.3. A part that would drop below zero becomes 0 and delta moves on to the part before
// it: 2.0.0 with -1 gives 1.0.0. An empty version counts as 1.0.0, and a part that is not a number
// counts as 0.
QString bumped(const QString &version, int delta)
{
    QStringList parts = version.split(QLatin1Char('.'));
    if (parts.isEmpty() || version.isEmpty())
        parts = QStringList{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")};
    for (int i = parts.size() - 1; i >= 0; --i) {
        const int value = parts[i].toInt() + delta;
        if (value >= 0) {
            parts[i] = QString::number(value);
            return parts.join(QLatin1Char('.'));
        }
        parts[i] = QStringLiteral("0");
    }
    return QStringLiteral("0.0.1");
}

// Lays out one PNG chunk: length, type, data, checksum. The length counts the data alone, while
// the CRC covers type and data together, which is why those two are joined first. Both numbers
// must be big-endian. The type must supply four bytes.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    quint32 length = qToBigEndian<quint32>(static_cast<quint32>(data.size()));
    chunk.append(reinterpret_cast<const char *>(&length), 4);
    QByteArray body = QByteArray(type, 4) + data;
    chunk.append(body);
    quint32 crc = qToBigEndian<quint32>(static_cast<quint32>(
        ::crc32(0, reinterpret_cast<const Bytef *>(body.constData()), static_cast<uInt>(body.size()))));
    chunk.append(reinterpret_cast<const char *>(&crc), 4);
    return chunk;
}

} // namespace

const QList<DemoAccount> &demoAccounts()
{
    static const QList<DemoAccount> accounts = {
        {QStringLiteral("demo"), QStringLiteral("demo123"), QStringLiteral("demo01"), QStringLiteral("演示老师"), true, 12,
         30, 345},
        {QStringLiteral("plain"), QStringLiteral("a&b+c%d=1"), QStringLiteral("plain01"), QStringLiteral("无头像老师"),
         false, 3, -1, 7},
    };
    return accounts;
}

QByteArray AccountRoutes::avatarPng()
{
    // A 48 x 48 green disc with a white head and shoulders, drawn here.
    const int size = 48;
    QByteArray raw;
    for (int y = 0; y < size; ++y) {
        // Each PNG row starts with a filter byte, 0 for unfiltered. A row is therefore 1 + 48 * 4
        // = 193 bytes, and the whole image 9264 before compression.
        raw.append('\0');
        for (int x = 0; x < size; ++x) {
            // Measures from pixel centres, so the columns run from -23.5 to 23.5 and the disc
            // comes out symmetrical.
            const double cx = x + 0.5 - size / 2.0, cy = y + 0.5 - size / 2.0;
            const bool disc = cx * cx + cy * cy <= (size / 2.0) * (size / 2.0);
            const double hx = cx, hy = cy + 6;
            const bool head = hx * hx + hy * hy <= 81;
            const double bx = cx, by = cy - 22;
            const bool body = bx * bx + by * by <= 240;
            // The disc test comes first, so the shoulders, whose circle reaches below the image,
            // are clipped to the disc's edge.
            if (!disc)
                raw.append(QByteArray(4, '\0'));
            else if (head || body)
                raw.append("\xff\xff\xff\xff", 4);
            else
                raw.append("\x2b\xd4\x8d\xff", 4);
        }
    }
    // compressBound gives the worst case for the buffer. compress2 then overwrites compressedSize
    // with the length really used, and the array must be cut to that before it becomes chunk data.
    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    QByteArray compressed(static_cast<int>(compressedSize), '\0');
    ::compress2(reinterpret_cast<Bytef *>(compressed.data()), &compressedSize,
                reinterpret_cast<const Bytef *>(raw.constData()), static_cast<uLong>(raw.size()), 9);
    compressed.resize(static_cast<int>(compressedSize));
    QByteArray header;
    quint32 w = qToBigEndian<quint32>(size), h = qToBigEndian<quint32>(size);
    header.append(reinterpret_cast<const char *>(&w), 4);
    header.append(reinterpret_cast<const char *>(&h), 4);
    // Eight bits per channel and colour type 6, RGBA, matching the four bytes written per pixel;
    // the zeros select the standard compression and filter methods and no interlacing.
    header.append("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed)
        + pngChunk("IEND", QByteArray());
}

// Handlers capture the state by shared pointer but the server by plain pointer, so they may
// outlive this object but not the server.
AccountRoutes::AccountRoutes(StandInServer &server) : d(std::make_shared<State>())
{
    std::shared_ptr<State> state = d;
    StandInServer *srv = &server;

    server.route(QStringLiteral("GET"), QLatin1String(kLoginPath), [state, srv](const Request &r) {
        LoginAnswer answer;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            answer = state->loginAnswer;
        }
        if (answer == LoginAnswer::NotJson)
            return Reply::text(200, "<html>gateway error</html>");
        // Here status is the text "true", not a JSON boolean, and there is no result, which
        // exercises a client's type checks.
        if (answer == LoginAnswer::StatusText)
            return Reply::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("true")}});
        const QString account = accountItemValue(r.query, QStringLiteral("norvelID"));
        const QString password = accountItemValue(r.query, QStringLiteral("password"));
        // The platform takes an account by its name or by its platform id,
        // the "username" it hands back (the client remembers that one).
        for (const DemoAccount &a : demoAccounts()) {
            if ((a.account == account || a.username == account) && a.password == password) {
                QJsonObject result{{QStringLiteral("username"), a.username}, {QStringLiteral("name"), a.name}};
                // Accounts without a picture get no avatar key at all, rather than an empty one.
                if (a.hasAvatar)
                    result.insert(QStringLiteral("avatar"), srv->baseUrl() + QLatin1String(kAvatarPrefix) + a.username + QStringLiteral(".png"));
                return Reply::envelope(true, result);
            }
        }
        return Reply::envelope(false, QJsonValue(), QStringLiteral("用户名或密码错误"), QStringLiteral("LOGIN-401"));
    });

    server.route(QStringLiteral("GET"), QLatin1String(kVersionPath), [state, srv](const Request &r) {
        VersionAnswer answer;
        QString offered;
        QString md5;
        QString signature;
        {
            // Copies all four fields under one lock so they belong to the same script, and leaves
            // the file reading below outside it.
            std::lock_guard<std::mutex> lock(state->mutex);
            answer = state->versionAnswer;
            offered = state->offeredVersion;
            md5 = state->md5;
            signature = state->signature;
        }
        const QString installed = accountItemValue(r.query, QStringLiteral("version"));
        switch (answer) {
        case VersionAnswer::Fail:
            return Reply::envelope(false, QJsonValue(), QStringLiteral("版本服务暂不可用"));
        case VersionAnswer::NotJson:
            return Reply::text(200, "not json");
        case VersionAnswer::Empty:
            return Reply::text(200, QByteArray());
        case VersionAnswer::Same:
            // A scripted version wins in every branch that offers one; only without it is the
            // version derived from the installed one. For an installed 1.4.2, Same offers 1.4.2,
            // Newer 1.4.3 and Older 1.4.1.
            if (offered.isEmpty())
                offered = installed;
            break;
        case VersionAnswer::Newer:
        case VersionAnswer::NotHttp:
        case VersionAnswer::Redirect:
            if (offered.isEmpty())
                offered = bumped(installed, 1);
            break;
        case VersionAnswer::Older:
            if (offered.isEmpty())
                offered = bumped(installed, -1);
            break;
        }
        const QString object = packageObject(offered);
        const QString stored = srv->baseUrl() + QStringLiteral("/storage/") + object;
        QString package = stored;
        if (answer == VersionAnswer::NotHttp)
            package = QStringLiteral("file:///tmp/Ravelin%1.7z").arg(offered);
        else if (answer == VersionAnswer::Redirect)
            package = srv->baseUrl() + QStringLiteral("/test/redirect?to=")
                + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("/storage/") + object));
        // The whole address is percent-encoded, so the client has to decode url once before using
        // it. For Redirect the target was already encoded as a query value, so a space in it is
        // sent as %2520 and is still %20 after that decoding.
        QJsonObject result{{QStringLiteral("version"), offered},
                           {QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(package))},
                           {QStringLiteral("forceupdate"), false}};
        // The release's digests: what the storage holds, unless scripted.
        const QString dataDir = srv->options().dataDir;
        // Without a data folder, or when the file cannot be read, md5 stays empty and its key is
        // left out of the reply below.
        if (md5.isEmpty() && !dataDir.isEmpty()) {
            QFile in(ObjectStorage::filePath(dataDir, object));
            QCryptographicHash hash(QCryptographicHash::Md5);
            if (in.open(QIODevice::ReadOnly) && hash.addData(&in))
                md5 = QString::fromLatin1(hash.result().toHex());
        }
        // The signature sits beside the package under the same name plus .sig; trimming drops a
        // trailing line break.
        if (signature.isEmpty() && !dataDir.isEmpty()) {
            QFile in(ObjectStorage::filePath(dataDir, object + QStringLiteral(".sig")));
            if (in.open(QIODevice::ReadOnly))
                signature = QString::fromLatin1(in.readAll().trimmed());
        }
        if (!md5.isEmpty())
            result.insert(QStringLiteral("md5"), md5);
        if (!signature.isEmpty())
            result.insert(QStringLiteral("signature"), signature);
        return Reply::envelope(true, result);
    });

    server.route(QStringLiteral("GET"), QLatin1String(kScannerInfoPath), [state](const Request &r) {
        const QString id = accountItemValue(r.query, QStringLiteral("norvelID"));
        int uploaded = 0;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // value() gives 0 for an id with no uploads and adds no entry to the map.
            uploaded = state->uploadedPapers.value(id);
        }
        for (const DemoAccount &a : demoAccounts()) {
            // Matches the platform id alone, unlike login, which also takes the account name.
            // Uploads raise both counts: after two, demo01 reports 14 today and 347 in total.
            if (a.username == id) {
                QJsonObject result{{QStringLiteral("todayPaperCount"), a.todayPaperCount + uploaded},
                                   {QStringLiteral("totalPaperCount"), a.totalPaperCount + uploaded}};
                // A negative day count means the account has none, and the key is omitted.
                if (a.dayCount >= 0)
                    result.insert(QStringLiteral("dayCount"), a.dayCount);
                return Reply::envelope(true, result);
            }
        }
        return Reply::envelope(false, QJsonValue(), QStringLiteral("未登录"));
    });

    // Any path under the prefix gets the same picture; the name in it is not looked up.
    server.routePrefix(QStringLiteral("GET"), QLatin1String(kAvatarPrefix), [](const Request &) {
        Reply reply = Reply::text(200, avatarPng());
        reply.contentType = "image/png";
        return reply;
    });

    server.route(QStringLiteral("GET"), QStringLiteral("/test/version-answer"), [state](const Request &r) {
        static const QMap<QString, VersionAnswer> names = {
            {QStringLiteral("same"), VersionAnswer::Same},   {QStringLiteral("newer"), VersionAnswer::Newer},
            {QStringLiteral("older"), VersionAnswer::Older}, {QStringLiteral("fail"), VersionAnswer::Fail},
            {QStringLiteral("not-json"), VersionAnswer::NotJson}, {QStringLiteral("not-http"), VersionAnswer::NotHttp},
            {QStringLiteral("redirect"), VersionAnswer::Redirect}, {QStringLiteral("empty"), VersionAnswer::Empty}};
        const QString name = accountItemValue(r.query, QStringLiteral("answer"));
        // Checked before the lock is taken, so an unknown name leaves the current script as it
        // was.
        if (!names.contains(name))
            return Reply::text(400, "unknown answer");
        std::lock_guard<std::mutex> lock(state->mutex);
        state->versionAnswer = names.value(name);
        // Each call replaces the whole script: a parameter left out clears the earlier value, and
        // the version handler goes back to deriving it.
        state->offeredVersion = accountItemValue(r.query, QStringLiteral("version"));
        state->md5 = accountItemValue(r.query, QStringLiteral("md5"));
        state->signature = accountItemValue(r.query, QStringLiteral("signature"));
        return Reply::envelope(true);
    });

    server.route(QStringLiteral("GET"), QStringLiteral("/test/login-answer"), [state](const Request &r) {
        static const QMap<QString, LoginAnswer> names = {{QStringLiteral("normal"), LoginAnswer::Normal},
                                                         {QStringLiteral("not-json"), LoginAnswer::NotJson},
                                                         {QStringLiteral("status-text"), LoginAnswer::StatusText}};
        const QString name = accountItemValue(r.query, QStringLiteral("answer"));
        if (!names.contains(name))
            return Reply::text(400, "unknown answer");
        std::lock_guard<std::mutex> lock(state->mutex);
        state->loginAnswer = names.value(name);
        return Reply::envelope(true);
    });
}

AccountRoutes::~AccountRoutes() = default;

// Leaves scripted digests in place, unlike the test route. An empty version lets the handler
// derive one from the installed version.
void AccountRoutes::setVersionAnswer(VersionAnswer answer, const QString &version)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->versionAnswer = answer;
    d->offeredVersion = version;
}

// Scripted digests are sent whatever version is offered; an empty one is read from the storage
// instead.
void AccountRoutes::setPackageDigests(const QString &md5, const QString &signature)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->md5 = md5;
    d->signature = signature;
}

// The version handler uses this one name for the download address, the digest and the signature
// file, so all three refer to the same object.
QString AccountRoutes::packageObject(const QString &version)
{
    return QStringLiteral("packages/Ravelin %1.7z").arg(version);
}

void AccountRoutes::setLoginAnswer(LoginAnswer answer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->loginAnswer = answer;
}

// The first paper for an id starts from 0. The id has to be the platform id, since the paper
// counts are looked up by that.
void AccountRoutes::recordUploadedPaper(const QString &loginId)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    ++d->uploadedPapers[loginId];
}

// The caller gets no control object back, so the answers are switched through the test routes.
void installAccountRoutes(StandInServer &server)
{
    // The routes hold the state; the control object itself may go.
    AccountRoutes routes(server);
}

} // namespace standin

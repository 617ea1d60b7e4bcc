/*
 * Makes key pairs, archives, digests and signatures for update packages with OpenSSL and Lib7z.
 * Private keys travel as PEM bytes and are parsed anew for each signature or public key, so no key
 * object outlives a call. A signature covers the text made from the version and the package's
 * SHA-256, so the package must be finished before it is signed. Archive building reports failure
 * by throwing, while the key and signing functions return something empty or false.
 */
#include "PackageTool.h"

#include "IniFile.h"
#include "Installer.h"
#include "PackageCheck.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

namespace ravelin::package {

namespace {

// With these deleters unique_ptr frees the OpenSSL objects on every return path, the early ones
// included.
struct PkeyDeleter
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct BioDeleter
{
    void operator()(BIO *b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Pkey readPrivateKey(const QByteArray &pem)
{
    // The BIO reads the caller's bytes in place without copying them, so pem has to outlive it.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!bio)
        return nullptr;
    // With no passphrase callback given, OpenSSL's default one asks at the terminal when the PEM
    // is encrypted.
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

QByteArray rawPublicKey(EVP_PKEY *key)
{
    // An Ed25519 public key is exactly 32 bytes, which makes 44 characters of base64; any other
    // size gives an empty result.
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != sizeof raw)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(raw), static_cast<int>(size)).toBase64();
}

} // namespace

KeyPair generateKeyPair()
{
    KeyPair pair;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    // The key generation allocates the key through this raw pointer; the Pkey below takes
    // ownership of it.
    EVP_PKEY *generated = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &generated) != 1)
        return pair;
    Pkey key(generated);
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the PEM holds the key unencrypted; writePrivateKey is what limits
    // who can read it.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return pair;
    // data points into the BIO's own buffer, so the bytes are copied into the pair before the BIO
    // is freed.
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    pair.privatePem = QByteArray(data, static_cast<int>(size));
    pair.publicBase64 = rawPublicKey(key.get());
    return pair;
}

QByteArray publicKeyOf(const QByteArray &privatePem)
{
    Pkey key = readPrivateKey(privatePem);
    return key ? rawPublicKey(key.get()) : QByteArray();
}

bool writePrivateKey(const QString &path, const QByteArray &privatePem, QString *error)
{
    // QSaveFile writes to a temporary file that commit renames into place. The permissions are
    // narrowed before the key goes in, and a failed step leaves a file already at path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(privatePem) != privatePem.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QByteArray md5Of(const QString &path)
{
    ravelin::PackageDigests digests;
    return ravelin::digestFile(path, digests) ? digests.md5 : QByteArray();
}

QByteArray signPackage(const QString &packagePath, const QString &version, const QByteArray &privatePem,
                       QString *error)
{
    // The key is checked first, so a wrong one is reported without hashing the package.
    Pkey key = readPrivateKey(privatePem);
    if (!key) {
        *error = QStringLiteral("the private key is not an Ed25519 key in PEM");
        return QByteArray();
    }
    ravelin::PackageDigests digests;
    if (!ravelin::digestFile(packagePath, digests, error))
        return QByteArray();
    const QByteArray message = ravelin::signedText(version, digests.sha256);
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // Ed25519 signatures are always 64 bytes, 88 characters in base64.
    unsigned char signature[64];
    size_t size = sizeof signature;
    // The digest argument stays null because Ed25519 does its own hashing, and the whole message
    // goes in with one call, as the algorithm has no update step.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char *>(message.constData()),
                          static_cast<size_t>(message.size()))
            != 1) {
        *error = QStringLiteral("signing failed");
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char *>(signature), static_cast<int>(size)).toBase64();
}

void buildPackage(const QString &folder, const QString &packagePath, Lib7z::Compression compression)
{
    const QVector<Lib7z::NewEntry> entries = Lib7z::entriesOfFolder(folder);
    // The full stored path is compared, so neither a copy of the program in a sub-folder nor a
    // folder or link with its name is enough.
    const bool program = std::any_of(entries.cbegin(), entries.cend(), [](const Lib7z::NewEntry &e) {
        return e.kind == Lib7z::File::Kind::Regular && e.path == QLatin1String(ravelin::Installer::kMainProgram);
    });
    // Thrown before the archive is created, so a refused folder leaves packagePath untouched.
    if (!program)
        throw Lib7z::SevenZipException(
            QStringLiteral("%1 has no %2 at its top: the updater refuses such a package (give the program folder itself)")
                .arg(folder, QLatin1String(ravelin::Installer::kMainProgram)));
    Lib7z::createArchive(packagePath, entries, compression);
}

bool trustKey(const QString &programDir, const QByteArray &publicBase64, QString *error)
{
    return ravelin::setIniValue(QDir(programDir).filePath(QLatin1String(ravelin::Installer::kSettingsFile)),
                                QStringLiteral("App"), QStringLiteral("UpdatePublicKey"), QString::fromLatin1(publicBase64),
                                error);
}

QStringList writeRefusedPackages(const QString &folder, const QString &absoluteTarget)
{
    QDir().mkpath(folder);
    const Lib7z::NewEntry harmless = Lib7z::NewEntry::file(QStringLiteral("readme.txt"), "harmless\n");
    auto regular = [](const QString &path) { return Lib7z::NewEntry::file(path, "escaped\n"); };
    // Each key becomes the archive's file name. The nested case goes into lib, back to the top and
    // then one level out, so looking at the start of the path alone would not catch it.
    const QList<QPair<QString, Lib7z::NewEntry>> faults = {
        {QStringLiteral("escape"), regular(QStringLiteral("../escape.txt"))},
        {QStringLiteral("escape-backslash"), regular(QStringLiteral("..\\escape.txt"))},
        {QStringLiteral("escape-nested"), regular(QStringLiteral("lib/../../escape.txt"))},
        {QStringLiteral("absolute"), regular(absoluteTarget)},
        {QStringLiteral("drive"), regular(QStringLiteral("C:\\escape.txt"))},
        {QStringLiteral("symlink"), Lib7z::NewEntry::symlink(QStringLiteral("lib"), QStringLiteral(".."))},
        {QStringLiteral("special"), Lib7z::NewEntry::fifo(QStringLiteral("pipe"))},
        {QStringLiteral("work-folder"), regular(QStringLiteral(".ravelin-update/journal.json"))},
    };
    QStringList written;
    for (const auto &fault : faults) {
        const QString path = folder + QLatin1Char('/') + fault.first + QStringLiteral(".7z");
        // The harmless file comes first: nothing at all may be written.
        Lib7z::createArchive(path, {harmless, fault.second});
        written << path;
    }
    // A good package cut short, and a text that is no archive at all.
    const QString whole = folder + QStringLiteral("/whole.7z");
    // This package only supplies the bytes to cut; it is removed again and is not among the
    // returned paths.
    Lib7z::createArchive(whole, {harmless, regular(QStringLiteral("lib/more.txt"))});
    QFile in(whole);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    in.close();
    QFile::remove(whole);
    // A 7z archive keeps its index of files at the end, so the first half has lost it. An odd size
    // rounds down: 301 bytes leave 150.
    const QList<QPair<QString, QByteArray>> raw = {{QStringLiteral("truncated"), bytes.left(bytes.size() / 2)},
                                                   {QStringLiteral("not-an-archive"), QByteArray("not a package\n")}};
    for (const auto &r : raw) {
        const QString path = folder + QLatin1Char('/') + r.first + QStringLiteral(".7z");
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(r.second) != r.second.size())
            throw Lib7z::SevenZipException(QStringLiteral("cannot write %1").arg(path));
        written << path;
    }
    // Ten paths in all: eight single faults and the two raw files.
    return written;
}

} // namespace ravelin::package

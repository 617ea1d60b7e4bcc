/*
 * Decides whether a downloaded update package may be accepted, using OpenSSL for the digests and
 * the signature. checkPackage() drives the rest: digestFile() reads the package once for both its
 * MD5 and SHA-256, the MD5 is compared with the announced one, and signedText() joins the version
 * and SHA-256 into the message that verifySignature() checks against the Ed25519 key. The
 * signature thus covers the file's content through its SHA-256 and ties it to one version.
 */
#include "PackageCheck.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace ravelin {

namespace {

struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct PkeyDeleter
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Finishes the digest, so the context takes no more data afterwards. The hex is lower case, two
// characters a byte: 32 for MD5, 64 for SHA-256.
QByteArray finalHex(EVP_MD_CTX *ctx)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &size) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(size)).toHex();
}

} // namespace

bool digestFile(const QString &path, PackageDigests &out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    MdCtx md5(EVP_MD_CTX_new());
    MdCtx sha(EVP_MD_CTX_new());
    if (!md5 || !sha || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1
        || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) {
        setError(error, QStringLiteral("no digest available"));
        return false;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        // A read may fill only part of the buffer, so just the first n bytes are hashed. A file of
        // 2.5 MiB can come as 1048576, 1048576 and 524288 bytes, then 0 at the end.
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) {
            setError(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
            return false;
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(md5.get(), buffer.constData(), static_cast<size_t>(n));
        EVP_DigestUpdate(sha.get(), buffer.constData(), static_cast<size_t>(n));
    }
    out.md5 = finalHex(md5.get());
    out.sha256 = finalHex(sha.get());
    return !out.md5.isEmpty() && !out.sha256.isEmpty();
}

QByteArray signedText(const QString &version, const QByteArray &sha256Hex)
{
    // These exact bytes are what gets signed, so changing the prefix, a newline or the letter case
    // invalidates existing signatures. Version 2.1.0 gives three lines: the prefix, "2.1.0" and
    // the hash.
    return QByteArray("tallmark-update\n") + version.toUtf8() + '\n' + sha256Hex.toLower() + '\n';
}

bool verifySignature(const QByteArray &publicKeyBase64, const QByteArray &message, const QByteArray &signatureBase64,
                     QString *error)
{
    // By default Qt skips characters that are not base64, so damaged text might still decode; this
    // option makes it fail instead. Surrounding white space would then fail too, hence the
    // trimming.
    const auto key = QByteArray::fromBase64Encoding(publicKeyBase64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() != 32) {
        setError(error, QStringLiteral("the update key is not a base64 Ed25519 public key"));
        return false;
    }
    const auto signature =
        QByteArray::fromBase64Encoding(signatureBase64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != 64) {
        setError(error, QStringLiteral("the signature is not a base64 Ed25519 signature"));
        return false;
    }
    // The size check above must come first, as OpenSSL is told to read 32 bytes from this pointer.
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.decoded.constData()), 32));
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so the digest type must stay null and the message is verified
    // in one call rather than in pieces.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        setError(error, QStringLiteral("the update key cannot be used"));
        return false;
    }
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.decoded.constData()),
                                    static_cast<size_t>(signature.decoded.size()),
                                    reinterpret_cast<const unsigned char *>(message.constData()),
                                    static_cast<size_t>(message.size()));
    // OpenSSL can also return a negative value on errors, so only 1 counts as a match; a plain
    // truth test would accept those.
    if (ok != 1) {
        setError(error, QStringLiteral("the signature does not match"));
        return false;
    }
    return true;
}

QString checkPackage(const QString &path, const QString &version, const QString &md5, const QString &signatureBase64,
                     const QByteArray &publicKeyBase64)
{
    // Without a key the package is refused rather than let through unchecked.
    if (publicKeyBase64.trimmed().isEmpty())
        return QStringLiteral("no update key is configured; packages cannot be checked");
    if (md5.isEmpty() || signatureBase64.isEmpty())
        return QStringLiteral("the server gave no MD5 or signature for the package");
    PackageDigests digests;
    QString error;
    if (!digestFile(path, digests, &error))
        return error;
    // The computed MD5 is lower-case hex, so the announced one is trimmed and lowered first;
    // "AB12" and "ab12" compare equal.
    if (digests.md5 != md5.trimmed().toLower().toLatin1())
        return QStringLiteral("MD5 %1 of the package is not the announced %2")
            .arg(QString::fromLatin1(digests.md5), md5);
    // The SHA-256 comes from the file just read, not from the server, so a signature made for
    // other content or another version does not match.
    if (!verifySignature(publicKeyBase64, signedText(version, digests.sha256), signatureBase64.toLatin1(), &error))
        return error;
    return QString();
}

} // namespace ravelin

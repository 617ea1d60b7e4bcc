#pragma once

// Checks of a downloaded update package before anything of it is unpacked:
// its MD5 against the version reply's "md5", and the Ed25519 signature of
// the release against the update key. The signed text is
//   "tallmark-update\n" + version + "\n" + SHA-256 of the package (lower-case hex) + "\n"
// so a signature holds for one package and one version only.

#include <QByteArray>
#include <QString>

namespace ravelin {

struct PackageDigests
{
    QByteArray md5;    // lower-case hex
    QByteArray sha256; // lower-case hex
};

// Both digests of a file in one pass. False, with the reason, when the file
// cannot be read.
bool digestFile(const QString &path, PackageDigests &out, QString *error = nullptr);

QByteArray signedText(const QString &version, const QByteArray &sha256Hex);

// True when signatureBase64 is a valid Ed25519 signature of message under the
// raw 32-byte public key given in base64.
bool verifySignature(const QByteArray &publicKeyBase64, const QByteArray &message, const QByteArray &signatureBase64,
                     QString *error = nullptr);

// Empty when the package at path matches md5 (hex, either case) and carries a
// valid signature for version; otherwise why not. Without a public key every
// package is refused.
QString checkPackage(const QString &path, const QString &version, const QString &md5, const QString &signatureBase64,
                     const QByteArray &publicKeyBase64);

} // namespace ravelin

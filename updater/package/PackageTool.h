#pragma once

// Making update packages: a 7z of the program folder (Unix modes kept), its
// MD5 for the version reply, and the release signature (Ed25519) that the
// updater checks. Also writes the refused packages the tests use.

#include "ArchiveWriter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ravelin::package {

struct KeyPair
{
    QByteArray privatePem;    // PKCS#8 PEM
    QByteArray publicBase64;  // raw 32-byte key, base64 ("App/UpdatePublicKey")
};

// A new Ed25519 key pair; empty members on failure.
KeyPair generateKeyPair();
// The public key (base64) of a private key in PEM; empty when it is none.
QByteArray publicKeyOf(const QByteArray &privatePem);
// Writes a private key readable by its owner only.
bool writePrivateKey(const QString &path, const QByteArray &privatePem, QString *error);

// Lower-case hex MD5 of a file; empty when it cannot be read.
QByteArray md5Of(const QString &path);
// The base64 release signature of a package for a version; empty (with the
// reason) on failure.
QByteArray signPackage(const QString &packagePath, const QString &version, const QByteArray &privatePem,
                       QString *error);

// A package of every file and folder under folder, each stored by its path
// relative to folder. The folder must hold the program (Korvane) at its top,
// as the updater refuses any other package. Throws Lib7z::SevenZipException.
void buildPackage(const QString &folder, const QString &packagePath,
                  Lib7z::Compression compression = Lib7z::Compression::Lzma2);

// Makes the installed program in programDir accept packages signed with the
// key: "App/UpdatePublicKey" of its Application.ini, the rest of the file
// left as it is.
bool trustKey(const QString &programDir, const QByteArray &publicBase64, QString *error);

// Packages the updater must refuse, one fault each, beside a harmless file:
// escape, escape-backslash, escape-nested, absolute (an entry naming
// absoluteTarget), drive, symlink, special, work-folder, truncated and
// not-an-archive (".7z" each). Returns the files written.
QStringList writeRefusedPackages(const QString &folder, const QString &absoluteTarget);

} // namespace ravelin::package

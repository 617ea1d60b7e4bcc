// tallmark-package: makes and signs update packages.
//
//   tallmark-package keygen PRIVATE.pem
//       writes a new Ed25519 key (owner-only) and prints its public key, the
//       value of "App/UpdatePublicKey" (or TALLMARK_UPDATE_PUBLIC_KEY)
//   tallmark-package public-key PRIVATE.pem
//       prints the public key of a private key
//   tallmark-package trust PRIVATE.pem PROGRAM-FOLDER
//       writes the public key as App/UpdatePublicKey into the program
//       folder's Application.ini (nothing else of the file changes)
//   tallmark-package build FOLDER PACKAGE.7z [VERSION PRIVATE.pem] [--store]
//       packs FOLDER (paths relative to it, modes kept; Korvane must be at
//       its top) and prints "md5 <hex>"; with a version and a key also
//       "signature <base64>", written to PACKAGE.7z.sig as well
//   tallmark-package sign PACKAGE.7z VERSION PRIVATE.pem
//       prints the signature and writes PACKAGE.7z.sig
//   tallmark-package refused FOLDER ABSOLUTE-PATH
//       writes the packages the updater must refuse
// "--help" prints this usage; any other word starting with "-" but "--store"
// is refused before anything is written.
#include "PackageTool.h"
#include "ToolArguments.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <string>

namespace {

const char kUsage[] = "usage: tallmark-package keygen PRIVATE.pem\n"
                      "       tallmark-package public-key PRIVATE.pem\n"
                      "       tallmark-package trust PRIVATE.pem PROGRAM-FOLDER\n"
                      "       tallmark-package build FOLDER PACKAGE.7z [VERSION PRIVATE.pem] [--store]\n"
                      "       tallmark-package sign PACKAGE.7z VERSION PRIVATE.pem\n"
                      "       tallmark-package refused FOLDER ABSOLUTE-PATH\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

int fail(const QString &text)
{
    std::fprintf(stderr, "tallmark-package: %s\n", text.toUtf8().constData());
    return 1;
}

QByteArray readFile(const QString &path, bool *ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? f.readAll() : QByteArray();
}

QByteArray publicKeyFile(const QString &keyFile, QString *error)
{
    bool ok = false;
    const QByteArray pem = readFile(keyFile, &ok);
    const QByteArray key = ok ? ravelin::package::publicKeyOf(pem) : QByteArray();
    if (key.isEmpty())
        *error = ok ? QStringLiteral("%1 is not an Ed25519 private key in PEM").arg(keyFile)
                    : QStringLiteral("cannot read %1").arg(keyFile);
    return key;
}

int sign(const QString &package, const QString &version, const QString &keyFile)
{
    bool ok = false;
    const QByteArray pem = readFile(keyFile, &ok);
    if (!ok)
        return fail(QStringLiteral("cannot read %1").arg(keyFile));
    QString error;
    const QByteArray signature = ravelin::package::signPackage(package, version, pem, &error);
    if (signature.isEmpty())
        return fail(error);
    QFile out(package + QStringLiteral(".sig"));
    if (!out.open(QIODevice::WriteOnly) || out.write(signature + '\n') != signature.size() + 1)
        return fail(QStringLiteral("cannot write %1").arg(out.fileName()));
    std::printf("signature %s\n", signature.constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const tallmark::tool::Arguments words = tallmark::tool::readArguments(argc, argv, {"--store"});
    const int answered = tallmark::tool::answerHelpOrUnknown(words, "tallmark-package", kUsage);
    if (answered >= 0)
        return answered;
    QCoreApplication app(argc, argv);
    QStringList args;
    for (const std::string &word : words.positions)
        args << QString::fromLocal8Bit(word.c_str());
    const bool store = tallmark::tool::hasOption(words, "--store");
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    try {
        if (command == QLatin1String("keygen") && args.size() == 1) {
            const ravelin::package::KeyPair pair = ravelin::package::generateKeyPair();
            QString error;
            if (pair.privatePem.isEmpty())
                return fail(QStringLiteral("no key could be generated"));
            if (!ravelin::package::writePrivateKey(args[0], pair.privatePem, &error))
                return fail(error);
            std::printf("public-key %s\n", pair.publicBase64.constData());
            return 0;
        }
        if ((command == QLatin1String("public-key") && args.size() == 1)
            || (command == QLatin1String("trust") && args.size() == 2)) {
            QString error;
            const QByteArray key = publicKeyFile(args[0], &error);
            if (key.isEmpty())
                return fail(error);
            if (command == QLatin1String("trust") && !ravelin::package::trustKey(args[1], key, &error))
                return fail(error);
            std::printf("public-key %s\n", key.constData());
            return 0;
        }
        if (command == QLatin1String("build") && (args.size() == 2 || args.size() == 4)) {
            ravelin::package::buildPackage(args[0], args[1], store ? Lib7z::Compression::Store : Lib7z::Compression::Lzma2);
            std::printf("md5 %s\n", ravelin::package::md5Of(args[1]).constData());
            std::fflush(stdout);
            return args.size() == 4 ? sign(args[1], args[2], args[3]) : 0;
        }
        if (command == QLatin1String("sign") && args.size() == 3)
            return sign(args[0], args[1], args[2]);
        if (command == QLatin1String("refused") && args.size() == 2) {
            for (const QString &path : ravelin::package::writeRefusedPackages(args[0], args[1]))
                std::printf("%s\n", path.toUtf8().constData());
            return 0;
        }
    } catch (const Lib7z::SevenZipException &e) {
        return fail(e.message());
    }
    return usage();
}

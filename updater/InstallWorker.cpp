/*
 * Checks a downloaded package and installs it, each in one slot that runs to its end and reports
 * by a signal. Failures from the check, the archive code and the installer all become an error
 * text, empty on success, with a problem that gives the kind. The package file is deleted after a
 * failed check and after any installation.
 */
#include "InstallWorker.h"

#include "LaunchContext.h"
#include "Lib7z.h"
#include "PackageCheck.h"

#include <QElapsedTimer>
#include <QFile>

InstallWorker::InstallWorker(QString programDir) : m_programDir(std::move(programDir))
{
    // Queued signals copy their arguments, which Qt can do only for registered types.
    qRegisterMetaType<ravelin::InstallProblem>();
}

void InstallWorker::check(const QString &packagePath, const QString &version, const QString &md5,
                          const QString &signature, const QByteArray &publicKey)
{
    QString error = ravelin::checkPackage(packagePath, version, md5, signature, publicKey);
    const bool verified = error.isEmpty();
    ravelin::InstallProblem problem;
    QStringList files;
    // The contents are opened only once checkPackage has given no error.
    if (verified) {
        QFile package(packagePath);
        if (!Lib7z::isSupportedArchive(package)) {
            error = QStringLiteral("%1 is not a 7z archive").arg(packagePath);
            problem.kind = ravelin::InstallProblem::Kind::NotAnArchive;
        } else {
            // Listing a damaged archive throws; the exception is turned into an error here because
            // it must not leave a slot into Qt's event loop.
            try {
                error = ravelin::Installer(m_programDir).plannedFiles(Lib7z::listArchive(package), &files, &problem);
            } catch (const Lib7z::SevenZipException &e) {
                error = e.message();
                problem.kind = ravelin::InstallProblem::Kind::NotAnArchive;
            }
        }
    }
    // Deleted before the signal goes out, so the receiver of an error no longer finds the file.
    if (!error.isEmpty())
        QFile::remove(packagePath);
    emit checked(error, verified, problem, files);
}

void InstallWorker::install(const QString &packagePath, const QString &oldVersion, const QString &newVersion)
{
    QElapsedTimer sinceLast;
    sinceLast.start();
    // At most one update per 40 ms, about 25 a second; the last one, with done equal to total,
    // always passes so the bar can fill.
    auto progress = [&](quint64 done, quint64 total) {
        // A few dozen updates a second are plenty for a progress bar.
        if (done < total && sinceLast.elapsed() < 40)
            return;
        sinceLast.restart();
        // this-> is needed because the lambda has the same name as the signal.
        emit this->progress(static_cast<qint64>(done), static_cast<qint64>(total));
    };
    auto writeVersion = [](const QString &version) {
        return ravelin::DQLaunchContext::GetInstance()->WriteVersion(version);
    };
    ravelin::InstallProblem problem;
    const QString error = ravelin::Installer(m_programDir)
                              .install(packagePath, oldVersion, newVersion, writeVersion, progress, &problem);
    // Installed or not, the package has served: a failed one is fetched anew.
    QFile::remove(packagePath);
    emit installed(error, problem);
}

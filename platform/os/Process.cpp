#include "Process.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtGlobal>

namespace platform {

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

bool startElevated(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    const QFileInfo folder(workingDirectory.isEmpty() ? QFileInfo(program).absolutePath() : workingDirectory);
    if (folder.isDir() && folder.isWritable())
        return startDetached(program, arguments, workingDirectory);
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (!pkexec.isEmpty())
        return startDetached(pkexec, QStringList{program} + arguments, workingDirectory);
    qWarning("cannot start %s with the rights to write %s: the folder is not writable and pkexec is missing",
             qPrintable(program), qPrintable(folder.absoluteFilePath()));
    return false;
}

} // namespace platform

#include "TestSummary.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPair>
#include <QSet>

namespace tallmark::test {

namespace {

struct ProcessReport
{
    QString program;
    QString filter;
    QStringList planned;
    QStringList started;
    QHash<QString, QString> ended; // case -> passed, failed or skipped
    QList<QPair<QString, QString>> skips; // case and reason, in order
    QString exitCase;
    QString hungCase;
    QString hungLimit;
    bool done = false;
};

ProcessReport readReport(const QString &path)
{
    ProcessReport report;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return report;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
        const QString kind = f.value(0);
        if (kind == QLatin1String("program")) {
            report.program = f.value(1);
            report.filter = f.value(2);
        } else if (kind == QLatin1String("planned")) {
            report.planned << f.value(1);
        } else if (kind == QLatin1String("start")) {
            report.started << f.value(1);
        } else if (kind == QLatin1String("end")) {
            report.ended.insert(f.value(1), f.value(2));
            if (f.value(2) == QLatin1String("skipped"))
                report.skips.append({f.value(1), f.value(3).trimmed()});
        } else if (kind == QLatin1String("exit")) {
            report.exitCase = f.value(1);
        } else if (kind == QLatin1String("hung")) {
            report.hungCase = f.value(1);
            report.hungLimit = f.value(2);
        } else if (kind == QLatin1String("done")) {
            report.done = true;
        }
    }
    return report;
}

QString listed(const QStringList &names, int shown)
{
    QStringList head = names.mid(0, shown);
    QString text = head.join(QStringLiteral(", "));
    if (names.size() > shown)
        text += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return text;
}

} // namespace

CaseSummary summarizeCaseReports(const QString &folder)
{
    CaseSummary summary;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.cases")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        const ProcessReport report = readReport(path);
        const QString program = report.program.isEmpty() ? name : report.program;
        ++summary.processes;
        summary.run += report.started.size();
        QStringList unended;
        for (const QString &c : report.started) {
            const QString status = report.ended.value(c);
            if (status == QLatin1String("passed")) {
                ++summary.passed;
            } else if (status == QLatin1String("skipped")) {
                ++summary.skipped;
            } else {
                ++summary.failed;
                summary.failures << QStringLiteral("%1 [%2]%3").arg(c, program,
                                                                    status.isEmpty() ? QStringLiteral(" (did not end)") : QString());
                if (status.isEmpty())
                    unended << c;
            }
        }
        for (const auto &skip : report.skips)
            summary.skips << QStringLiteral("%1 [%2]: %3")
                                 .arg(skip.first, program,
                                      skip.second.isEmpty() ? QStringLiteral("no reason given") : skip.second);
        if (report.done)
            continue;

        const QSet<QString> started(report.started.begin(), report.started.end());
        QStringList never;
        for (const QString &c : report.planned) {
            if (!started.contains(c))
                never << c;
        }
        summary.neverRun += never.size();
        QString what;
        if (!report.hungCase.isEmpty())
            what = QStringLiteral("%1 did not end within %2 s and was stopped").arg(report.hungCase, report.hungLimit);
        else if (!report.exitCase.isEmpty())
            what = QStringLiteral("%1 ended the program (exit)").arg(report.exitCase);
        else if (!unended.isEmpty())
            what = QStringLiteral("%1 did not end (the program crashed, was killed or ended at once)").arg(unended.last());
        else
            what = QStringLiteral("the program ended between its cases");
        QString line = QStringLiteral("%1 --gtest_filter=%2: %3").arg(program, report.filter, what);
        if (!never.isEmpty())
            line += QStringLiteral("; %1 of its %2 cases never ran: %3").arg(never.size()).arg(report.planned.size()).arg(listed(never, 5));
        summary.earlyEnds << line;
    }
    return summary;
}

QString CaseSummary::text() const
{
    QString out;
    if (!skips.isEmpty()) {
        out += QStringLiteral("Skipped cases (%1):\n").arg(skips.size());
        for (const QString &s : skips)
            out += QStringLiteral("  ") + s + QLatin1Char('\n');
    }
    if (!failures.isEmpty()) {
        out += QStringLiteral("Failed cases (%1):\n").arg(failures.size());
        for (const QString &f : failures)
            out += QStringLiteral("  ") + f + QLatin1Char('\n');
    }
    if (!earlyEnds.isEmpty()) {
        out += QStringLiteral("Test programs that ended before their last case (%1):\n").arg(earlyEnds.size());
        for (const QString &e : earlyEnds)
            out += QStringLiteral("  ") + e + QLatin1Char('\n');
    }
    out += QStringLiteral("GoogleTest cases: %1 run in %2 test processes: %3 passed, %4 skipped, %5 failed")
               .arg(run)
               .arg(processes)
               .arg(passed)
               .arg(skipped)
               .arg(failed);
    if (neverRun > 0)
        out += QStringLiteral("; %1 never ran").arg(neverRun);
    out += QLatin1Char('\n');
    return out;
}

} // namespace tallmark::test

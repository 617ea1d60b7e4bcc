/*
 * Inspects and renders PDF files by running the Poppler command line tools and parsing what they
 * print or write. Every call goes through one helper that waits for the tool and treats a failed
 * start, a timeout, a crash or a non-zero exit code alike as failure. Only the page information
 * passes the error text on; the font list and the rendered pages come back empty instead.
 */
#include "labels/PdfTools.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace tallmark::test {

namespace {

bool run(const QString &program, const QStringList &args, QByteArray *out, QString *error)
{
    QProcess process;
    process.start(program, args);
    // The wait is limited to two minutes and also fails when the program could not be started. In
    // that case standard error is empty and errorString() gives the reason.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError()) +
                     process.errorString();
        return false;
    }
    // Output is handed over only on success, so a failing tool leaves the caller's buffer
    // untouched.
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

} // namespace

PdfInfo pdfInfo(const QString &path)
{
    PdfInfo info;
    QByteArray out;
    if (!run(QStringLiteral("pdfinfo"), {path}, &out, &info.error))
        return info;
    // The multiline option lets ^ match at the start of each line, not just at the start of the
    // whole output.
    const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    const auto match = pages.match(QString::fromUtf8(out));
    if (!match.hasMatch()) {
        info.error = QStringLiteral("pdfinfo printed no page count");
        return info;
    }
    info.pages = match.captured(1).toInt();
    // Without a page range pdfinfo prints a single page size, so a second run asks for all pages,
    // using the count from the first. A line such as "Page 1 size: 595.28 x 841.89 pts" then
    // becomes one entry, in page order.
    if (info.pages > 0) {
        QByteArray sizes;
        if (!run(QStringLiteral("pdfinfo"),
                 {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QString::number(info.pages), path},
                 &sizes, &info.error))
            return info;
        const QRegularExpression size(QStringLiteral("^Page\\s+\\d+ size:\\s+([0-9.]+) x ([0-9.]+) pts"),
                                      QRegularExpression::MultilineOption);
        auto it = size.globalMatch(QString::fromUtf8(sizes));
        while (it.hasNext()) {
            const auto m = it.next();
            info.pageSizesPt.append(QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()));
        }
    }
    // Set only once both steps have succeeded; a failed second run can leave a page count without
    // ok.
    info.ok = true;
    return info;
}

QList<PdfFont> pdfFonts(const QString &path)
{
    QList<PdfFont> fonts;
    QByteArray out;
    if (!run(QStringLiteral("pdffonts"), {path}, &out, nullptr))
        return fonts;
    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // name type [type] encoding emb sub uni object ID: read from the right.
    for (int i = 2; i < lines.size(); ++i) {
        const QStringList parts = lines.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The first two lines are the heading and its rule. Seven parts keep the fifth from the
        // right clear of the name and type.
        if (parts.size() < 7)
            continue;
        PdfFont font;
        font.name = parts.first();
        font.type = parts.at(1);
        // A type such as "CID TrueType" splits into two parts, so only the right end has fixed
        // places: object number and generation, then uni, sub and emb before them. Of such a type,
        // only "CID" is stored.
        font.embedded = parts.at(parts.size() - 5) == QLatin1String("yes");
        fonts.append(font);
    }
    return fonts;
}

QList<QImage> renderPdf(const QString &path, int dpi, int first, int last)
{
    QList<QImage> pages;
    // The directory is deleted on return, so the images are loaded into memory before that.
    QTemporaryDir dir;
    QStringList args{QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"), QStringLiteral("-png"),
                     QStringLiteral("-f"), QString::number(first)};
    // A last page of 0 or less renders through to the end of the document.
    if (last > 0)
        args << QStringLiteral("-l") << QString::number(last);
    args << path << dir.filePath(QStringLiteral("page"));
    if (!run(QStringLiteral("pdftoppm"), args, nullptr, nullptr))
        return pages;
    // pdftoppm numbers its files with as many digits as the last page needs.
    QStringList files = QDir(dir.path()).entryList({QStringLiteral("page-*.png")}, QDir::Files);
    // Compares page numbers as integers: dropping the five characters of "page-" and the extension
    // turns "page-10.png" into 10.
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        return a.mid(5).section(QLatin1Char('.'), 0, 0).toInt() < b.mid(5).section(QLatin1Char('.'), 0, 0).toInt();
    });
    for (const QString &file : files)
        pages.append(QImage(dir.filePath(file)).convertToFormat(QImage::Format_Grayscale8));
    return pages;
}

} // namespace tallmark::test

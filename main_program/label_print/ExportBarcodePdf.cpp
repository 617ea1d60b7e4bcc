#include "ExportBarcodePdf.h"

#include "FileDialogs.h"
#include "MyMessageBox.h"
#include "PageRun.h"

#include "DQLaunchContext.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's file-creation mask, read without changing it (umask() would
// change it for every thread while it is read).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return static_cast<mode_t>(mask & 0777);
        }
    }
    // No procfs: the strictest mask a user sets, so that the labels'
    // names and numbers are never shown to more people than intended.
    return 077;
}

// Moves the finished file part to path in one step, replacing any file there
// (whose permissions it takes); false when it cannot.
bool replaceWith(QTemporaryFile &part, const QString &path)
{
    // The file keeps the mode of the one it replaces; a new one gets what
    // the user's file-creation mask allows a file saved by any program.
    struct stat old;
    const mode_t mode = ::stat(QFile::encodeName(path).constData(), &old) == 0 ? (old.st_mode & 07777)
                                                                              : (0666 & ~currentUmask());
    if (::fchmod(part.handle(), mode) != 0)
        return false;
    // One step that replaces the earlier file, if any, as a whole.
    if (::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    part.setAutoRemove(false);
    return true;
}

// The file parts an export leaves beside its file (".<name>.XXXXXX.part")
// when the program is killed while it writes: parts in folder that no
// export holds (each export holds a lock on its part while it writes) are
// removed. Only what an export writes is taken: a PDF file, or nothing yet.
void removeLeftoverParts(const QDir &folder)
{
    static const QRegularExpression partName(QStringLiteral("^\\..+\\.pdf\\.[A-Za-z0-9]{6}\\.part$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QStringList names = folder.entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!partName.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        char head[5] = {};
        const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                          (st.st_size == 0 || (::read(fd, head, sizeof head) == sizeof head &&
                                               std::memcmp(head, "%PDF-", sizeof head) == 0));
        // Held: an export at work writes it.
        if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::unlink(path.constData()) == 0)
                qInfo() << "removed the part of an export that did not end:" << folder.filePath(name);
        }
        ::close(fd);
    }
}

} // namespace

ExportBarcodePdf::ExportBarcodePdf(const QPageSize &pageSize, int pageCount, const QString &outputPath,
                                   QWidget *parent)
    : MaskDialog(parent), m_outputPath(outputPath), m_pageSize(pageSize), m_pageCount(pageCount)
{
    QWidget *content = contentWidget();
    content->setObjectName(QStringLiteral("ExportBarcodePdf"));
    content->setFixedSize(600, 245);
    content->setStyleSheet(QStringLiteral(
        "#ExportBarcodePdf{background:#FFFFFF;}"
        "#label{font-size:18px;font-weight:bold;font-family:\"微软雅黑\";color:#2B3440;}"
        "#label_4,#label_3{font-size:14px;font-family:\"微软雅黑\";color:#4A4A4A;}"
        "#labelProgress{font-size:14px;font-family:\"微软雅黑\";color:#8C8C8C;}"
        "QProgressBar{border:none;border-radius:4px;background:#EEF2F5;max-height:8px;}"
        "QProgressBar::chunk{border-radius:4px;background:#2BD48D;}"
        "QPushButton{min-width:100px;min-height:36px;border-radius:4px;font-size:14px;font-family:\"微软雅黑\";}"
        "#btnCancel{border:1px solid #E3EEF3;color:#92A0AF;background:#FFFFFF;}"
        "#btnCancel:hover{background:#eeeeee;}"
        "#btnComplete,#btnRetry{border:none;color:#FFFFFF;background:#2BD48D;}"
        "#btnComplete:hover,#btnRetry:hover{background:rgba(43,212,141,180);}"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(40, 36, 40, 30);
    column->setSpacing(0);

    auto *title = new QLabel(QStringLiteral("下载文档"), content);
    title->setObjectName(QStringLiteral("label"));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    column->addStretch(1);

    m_widgetProgress = new QWidget(content);
    m_widgetProgress->setObjectName(QStringLiteral("widgetProgress"));
    auto *progressRow = new QHBoxLayout(m_widgetProgress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(10);
    progressRow->addStretch(1);
    auto *progressLabel = new QLabel(QStringLiteral("下载进度:"), m_widgetProgress);
    progressLabel->setObjectName(QStringLiteral("label_4"));
    progressRow->addWidget(progressLabel);
    m_progressBar = new QProgressBar(m_widgetProgress);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setFixedWidth(280);
    m_progressBar->setTextVisible(false);
    progressRow->addWidget(m_progressBar);
    m_labelProgress = new QLabel(m_widgetProgress);
    m_labelProgress->setObjectName(QStringLiteral("labelProgress"));
    m_labelProgress->setMinimumWidth(40);
    progressRow->addWidget(m_labelProgress);
    progressRow->addStretch(1);
    column->addWidget(m_widgetProgress);

    m_widgetFail = new QWidget(content);
    m_widgetFail->setObjectName(QStringLiteral("widgetFail"));
    auto *failRow = new QHBoxLayout(m_widgetFail);
    failRow->setContentsMargins(0, 0, 0, 0);
    failRow->setSpacing(8);
    failRow->addStretch(1);
    auto *failIcon = new QLabel(m_widgetFail);
    failIcon->setObjectName(QStringLiteral("label_2"));
    failIcon->setPixmap(QPixmap(QStringLiteral(":/Korvane/Resources/imgs/xunwen.png")));
    failRow->addWidget(failIcon);
    auto *failText = new QLabel(QStringLiteral("对不起，下载失败，请更换保存路径重新下载。"), m_widgetFail);
    failText->setObjectName(QStringLiteral("label_3"));
    failText->setAlignment(Qt::AlignCenter);
    failRow->addWidget(failText);
    failRow->addStretch(1);
    column->addWidget(m_widgetFail);
    m_widgetFail->hide();
    column->addStretch(1);

    auto *buttons = new QWidget(content);
    buttons->setObjectName(QStringLiteral("widgetBtn"));
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch(1);
    m_btnCancel = new QPushButton(QStringLiteral("取消"), buttons);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    m_btnComplete = new QPushButton(QStringLiteral("下载完成"), buttons);
    m_btnComplete->setObjectName(QStringLiteral("btnComplete"));
    m_btnRetry = new QPushButton(QStringLiteral("重新下载"), buttons);
    m_btnRetry->setObjectName(QStringLiteral("btnRetry"));
    for (QPushButton *button : {m_btnCancel, m_btnComplete, m_btnRetry}) {
        button->setCursor(Qt::PointingHandCursor);
        buttonRow->addWidget(button);
    }
    buttonRow->addStretch(1);
    column->addWidget(buttons);
    m_btnComplete->hide();
    m_btnRetry->hide();

    updateProgress(0, m_pageCount);
    QTimer::singleShot(100, this, &ExportBarcodePdf::exportPdf);
    connect(m_btnCancel, &QPushButton::clicked, this, &ExportBarcodePdf::cancelExport);
    connect(m_btnComplete, &QPushButton::clicked, this, &QWidget::close);
    connect(m_btnRetry, &QPushButton::clicked, this, &ExportBarcodePdf::retryExport);
}

void ExportBarcodePdf::showExporting()
{
    m_btnCancel->show();
    m_btnComplete->hide();
    m_btnRetry->hide();
    m_widgetProgress->show();
    m_widgetFail->hide();
}

void ExportBarcodePdf::showFailure()
{
    m_btnCancel->hide();
    m_btnComplete->hide();
    m_btnRetry->show();
    m_widgetProgress->hide();
    m_widgetFail->show();
}

void ExportBarcodePdf::exportPdf()
{
    QCoreApplication::processEvents();
    // Closed meanwhile (its close button): nothing more to write.
    if (isHidden())
        return;
    showExporting();
    DQLaunchContext::GetInstance()->SetExportPath(m_outputPath);
    m_cancel = false;
    if (m_pageCount < 1) {
        // Nothing to write: no page count reaches the percentage.
        showFailure();
        return;
    }

    // The pages go to a file of their own beside the chosen one, which takes
    // the chosen name only once it is complete: a cancel or a failure leaves
    // an earlier file of that name as it was, and no partial file behind.
    const QFileInfo target(m_outputPath);
    removeLeftoverParts(target.dir());
    QTemporaryFile part(target.dir().filePath(QStringLiteral(".%1.XXXXXX.part").arg(target.fileName())));
    // Held open, and locked, until it takes the chosen name or is removed:
    // the next export to this folder leaves it alone meanwhile.
    if (!part.open() || ::flock(part.handle(), LOCK_EX | LOCK_NB) != 0) {
        showFailure();
        return;
    }

    QPrinter printer(QPrinter::ScreenResolution);
    setUpLabelPrinter(printer, m_pageSize);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(part.fileName());
    updateProgress(0, m_pageCount);

    QPainter painter;
    const bool began = painter.begin(&printer);
    // A dialog closed by its close button stops as a cancel does.
    const PageRun run = runPages(
        printer, painter, m_pageCount,
        [&](int page) {
            emit requestPaint(&painter, page);
            updateProgress(page, m_pageCount);
        },
        [this] { return m_cancel || isHidden(); });
    const bool ended = began && painter.end();
    const bool written = ended && !run.pageFailed && run.done > 0 && run.done == m_pageCount &&
                         isPdfComplete(part.fileName());
    m_btnCancel->hide();

    if (isHidden())
        return;
    if (m_cancel && run.done < m_pageCount) {
        close();
    } else if (written && replaceWith(part, m_outputPath)) {
        m_btnComplete->show();
        m_widgetProgress->show();
        m_widgetFail->hide();
    } else {
        showFailure();
    }
}

void ExportBarcodePdf::updateProgress(int done, int total)
{
    m_progressBar->setMaximum(qMax(total, 1));
    m_progressBar->setValue(qBound(0, done, qMax(total, 1)));
    m_labelProgress->setText(QStringLiteral("%1%").arg(total > 0 ? done * 100 / total : 0));
}

void ExportBarcodePdf::retryExport()
{
    const QString file = askExportFile(m_outputPath, this);
    if (file.isEmpty())
        return;
    m_outputPath = file;
    QTimer::singleShot(0, this, &ExportBarcodePdf::exportPdf);
}

bool isPdfComplete(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size < 7 || !file.seek(size - 6))
        return false;
    return file.read(6) == QByteArrayLiteral("%%EOF\n");
}

QString savedExportPath()
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    DQLaunchContext::GetInstance()->GetExportPath(path);
    return path;
}

QString askExportFile(const QString &startPath, QWidget *parent)
{
    QString file = FileDialogs::instance()->saveFileName(nullptr, QStringLiteral("请选择保存位置"), startPath,
                                                        QStringLiteral("pdf (*.pdf)"));
    if (file.isEmpty() || file.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return file;
    file += QLatin1String(".pdf");
    // The file dialog asked about replacing the name as typed, not this one.
    if (QFileInfo::exists(file) &&
        MyMessageBox::question(parent, QStringLiteral("文件“%1”已存在，是否替换？").arg(QFileInfo(file).fileName()),
                               QStringLiteral("提示"),
                               {MyMessageBox::secondaryButton(QStringLiteral("取消"), 0),
                                MyMessageBox::primaryButton(QStringLiteral("替换"), 1)}) != 1)
        return QString();
    return file;
}

/*
 * Shows the progress of an image intake on a stack of three pages: running, complete and nothing
 * received. startFeeder connects the feeder's signals and starts it; each image that arrives is
 * added to the path list, and the feeder's stop signal picks the closing page by whether that list
 * is empty. m_receiving is true while an intake runs and decides whether closing or destroying the
 * dialog must still stop the feeder. Wherever the dialog stops the feeder because it is itself
 * ending, it disconnects first, so that the stop signal cannot come back into it.
 */
#include "ImportProgressDlg.h"

#include "batch/FolderFeeder.h"
#include "batch/IFeeder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const char kScanningGif[] = ":/Korvane/Resources/imgs/scanning.gif";

QLabel *centredPicture(QWidget *parent, const char *name, const QString &picture)
{
    auto *label = new QLabel(parent);
    // The object names are more than labels for debugging: the style sheet in buildForm selects
    // widgets by them, so a renamed widget loses its look.
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    if (!picture.isEmpty())
        label->setPixmap(QPixmap(picture));
    return label;
}

QLabel *textLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A row of widgets centred between two stretches.
QHBoxLayout *centredRow(std::initializer_list<QWidget *> widgets, int spacing = 0)
{
    // The row has no parent yet, so its widgets keep the one they were created with until makePage
    // adds the row to a page's column.
    auto *row = new QHBoxLayout;
    row->setSpacing(spacing);
    row->addStretch();
    for (QWidget *w : widgets)
        row->addWidget(w);
    row->addStretch();
    return row;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(100, 36);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// One page of the stack: picture, text row, button row, vertically centred.
QWidget *makePage(QStackedWidget *stack, const char *name, QLabel *picture, QLayout *textRow, QLayout *buttonRow)
{
    auto *page = new QWidget(stack);
    page->setObjectName(QString::fromLatin1(name));
    // Only the picture needs moving by hand before it is laid out; addLayout below reparents the
    // widgets of the text and button rows to the page. Until then they are plain children of the
    // stack, which counts as pages only what addWidget gives it.
    picture->setParent(page);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(30, 20, 30, 40);
    column->setSpacing(24);
    column->addStretch();
    column->addWidget(picture);
    column->addLayout(textRow);
    column->addLayout(buttonRow);
    column->addStretch();
    stack->addWidget(page);
    return page;
}

} // namespace

ImportProgressDlg::ImportProgressDlg(QWidget *parent) : MaskDialog(parent)
{
    setObjectName(QStringLiteral("ImportProgressDlg"));
    buildForm();
    m_stack->setCurrentWidget(m_scanningPage);
    m_labelScanCount1->setText(QStringLiteral("0"));
    m_labelScanCount2->setText(QStringLiteral("0"));

    // The movie has no parent, so the destructor deletes it.
    m_movie = new QMovie(QString::fromLatin1(kScanningGif));
    // A pixmap loaded from an animated GIF holds its first frame; it stands in for the animation
    // before the intake starts and after it stops.
    m_still = QPixmap(QString::fromLatin1(kScanningGif));
    m_labelScanning->setPixmap(m_still);

    // Result 1 comes only from the draw button; the delete button and the OK button of the empty
    // page both end with 0.
    connect(m_btnDelete, &QPushButton::clicked, this, [this] { done(0); });
    connect(m_btnDraw, &QPushButton::clicked, this, [this] { done(1); });
    connect(m_btnOK, &QPushButton::clicked, this, [this] { done(0); });
    // Pausing only asks the feeder to stop and leaves the page alone. The switch happens in
    // onFeederStopped when the feeder reports back, so images that arrive in between are still
    // counted. Before startFeeder there is no feeder and a click does nothing.
    connect(m_btnPause, &QPushButton::clicked, this, [this] {
        if (m_feeder)
            m_feeder->stop();
    });
    // Runs for each way of ending the dialog that emits finished, so the buttons need no stopping
    // code of their own.
    connect(this, &MaskDialog::finished, this, &ImportProgressDlg::onFinished);
}

ImportProgressDlg::~ImportProgressDlg()
{
    delete m_movie;
    // A dialog that goes while images still arrive (its owner went first)
    // stops the intake it started.
    if (m_receiving && m_feeder) {
        // Must come before stop: a stop signal emitted from within that call would run
        // onFeederStopped, which uses the movie deleted above.
        releaseFeederSignals();
        m_feeder->stop();
    }
}

void ImportProgressDlg::buildForm()
{
    QWidget *content = contentWidget();
    content->setMinimumSize(600, 380);
    content->resize(664, 367);
    // The look is set before the pages are built, so every page wears it
    // from its first showing on.
    content->setStyleSheet(QStringLiteral(
        "#stackedWidget,#scanningPage,#completePage,#nopaperPage{background:white;}"
        "QLabel{font:18px \"微软雅黑\";color:#4A4A4A;}"
        "#labelScanCount1,#labelScanCount2{color:#2BD48D;}"
        "QPushButton{border-radius:4px;font:14px \"微软雅黑\";}"
        "#btnPause,#btnDelete{border:1px solid #E3EEF3;color:#92A0AF;background:white;}"
        "#btnOK,#btnDraw{border:none;background:#2BD48D;color:white;}"));
    // The widgets below are created as children of the stack and find their pages in makePage. The
    // two count labels start empty and get their "0" from the constructor.
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(content);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    layout->addWidget(m_stack);

    m_labelScanning = centredPicture(m_stack, "labelScanning", QStringLiteral(":/Korvane/Resources/imgs/scanning-icon.png"));
    m_labelScanCount1 = textLabel(m_stack, "labelScanCount1", QString());
    m_btnPause = button(m_stack, "btnPause", QStringLiteral("暂停扫描"));
    m_btnPause->setIcon(QIcon(QStringLiteral(":/Korvane/Resources/imgs/pause_icon.png")));
    m_labelScanning1 = textLabel(m_stack, "labelScanning1", QStringLiteral("扫描中，已扫描"));
    m_scanningPage = makePage(m_stack, "scanningPage", m_labelScanning,
                              centredRow({m_labelScanning1, m_labelScanCount1, textLabel(m_stack, "labelScanning2", QStringLiteral("页......"))}),
                              centredRow({m_btnPause}));

    m_labelScanCount2 = textLabel(m_stack, "labelScanCount2", QString());
    m_btnDelete = button(m_stack, "btnDelete", QStringLiteral("删除题卡"));
    m_btnDraw = button(m_stack, "btnDraw", QStringLiteral("框选题卡"));
    m_labelComplete1 = textLabel(m_stack, "labelComplete1", QStringLiteral("扫描完成，共计"));
    m_completePage = makePage(m_stack, "completePage",
                              centredPicture(m_stack, "labelComplete", QStringLiteral(":/Korvane/Resources/imgs/ok-big.png")),
                              centredRow({m_labelComplete1, m_labelScanCount2, textLabel(m_stack, "labelComplete2", QStringLiteral("页！"))}),
                              centredRow({m_btnDelete, m_btnDraw}, 20));

    m_btnOK = button(m_stack, "btnOK", QStringLiteral("确定"));
    m_nopaperPage = makePage(m_stack, "nopaperPage",
                             centredPicture(m_stack, "labelNoPaper", QStringLiteral(":/Korvane/Resources/imgs/tip-icon-big.png")),
                             centredRow({textLabel(m_stack, "labelNoPaper1", QStringLiteral("未接收到题卡"))}),
                             centredRow({m_btnOK}));

}

void ImportProgressDlg::startFeeder(QSharedPointer<pm::IFeeder> feeder)
{
    // A feeder from an earlier call must no longer add images or switch pages here.
    if (m_feeder)
        releaseFeederSignals();
    m_feeder = feeder;
    // A null feeder leaves the dialog on its current page with nothing running.
    if (!m_feeder)
        return;
    // Images taken from a folder are imported, not scanned.
    const bool folder = qobject_cast<pm::FolderFeeder *>(m_feeder.data()) != nullptr;
    m_labelScanning1->setText(folder ? QStringLiteral("导入中，已导入") : QStringLiteral("扫描中，已扫描"));
    m_labelComplete1->setText(folder ? QStringLiteral("导入完成，共计") : QStringLiteral("扫描完成，共计"));
    m_btnPause->setText(folder ? QStringLiteral("暂停导入") : QStringLiteral("暂停扫描"));
    // The flag and both connections must be in place before start, since a feeder with nothing to
    // deliver may report its stop from inside that call. onFeederStopped then clears the flag, and
    // the check after start keeps the animation from running on with nobody to stop it.
    m_receiving = true;
    connect(m_feeder.data(), &pm::Service::stoped, this, &ImportProgressDlg::onFeederStopped);
    connect(m_feeder.data(), &pm::IFeeder::imgReady, this, &ImportProgressDlg::onImageReady);
    m_feeder->start();
    // The feeder may have ended at once (nothing to deliver).
    if (m_receiving) {
        m_labelScanning->setMovie(m_movie);
        m_movie->start();
    }
}

// The sheet number is ignored; the count is the length of the path list, so a path delivered twice
// counts twice. Both labels are updated each time, so after the third image the complete page
// already reads 3 before it is shown.
void ImportProgressDlg::onImageReady(int, const QString &imgPath)
{
    m_imagePaths.append(imgPath);
    const QString count = QString::number(m_imagePaths.size());
    m_labelScanCount1->setText(count);
    m_labelScanCount2->setText(count);
}

void ImportProgressDlg::onFeederStopped()
{
    // Cleared first, so that closing the dialog from the final page makes onFinished return at
    // once instead of stopping the feeder again.
    m_receiving = false;
    m_stack->setCurrentWidget(m_imagePaths.isEmpty() ? m_nopaperPage : m_completePage);
    releaseFeederSignals();
    m_movie->stop();
    // Setting a pixmap also detaches the movie from the label.
    m_labelScanning->setPixmap(m_still);
}

void ImportProgressDlg::onFinished()
{
    // Nothing is left to do when the feeder has already stopped or was never started.
    if (!m_receiving || !m_feeder)
        return;
    // Closed while images still arrive: the intake ends here.
    m_receiving = false;
    // Disconnected before stop, so that the feeder's answer does not switch pages in a dialog that
    // has already ended.
    releaseFeederSignals();
    m_feeder->stop();
    m_movie->stop();
}

void ImportProgressDlg::releaseFeederSignals()
{
    // Drops every connection from the feeder to this dialog and leaves the feeder's other
    // listeners alone.
    if (m_feeder)
        disconnect(m_feeder.data(), nullptr, this, nullptr);
}

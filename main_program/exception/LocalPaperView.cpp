/*
 * Shows one student's paper at a time, with its details in a head row and its surfaces in an image
 * area, either from a local batch or from an exam's student list with surfaces listed by the
 * server. showLocalSource() and showRemoteExam() put their models behind m_paperProxy and choose a
 * paper; showPaperInfo() fills the labels and switches m_surfaceProxy, and showSurface() picks the
 * image. Navigation works on the two proxies and so is the same in both modes. m_currentPaperId
 * and m_currentSurfaceId hold what is on screen, with -1 for nothing, and a request for the id
 * already held is ignored.
 */
#include "LocalPaperView.h"

#include "ExceptionFlags.h"
#include "PaperImageView.h"

#include "engine/ExamEngine.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char kViewerStyle[] =
    "#widgetPaperView{background-color:#FFFFFF;border-radius:6px;font-family:\"微软雅黑\";}"
    "#labelTitle{font-size:14px;color:#4A4A4A;}"
    "#btnPre,#btnNext{font-size:12px;color:#999999;border:none;background:transparent;}"
    "#label11,#label21,#label31,#label41,#label51,#label61{font-size:18px;color:#4A4A4A;}"
    "#label12,#label22,#label32,#label42,#label52,#label62{font-size:12px;color:#999999;}"
    "#widgetBottom{background-color:#E8ECF0;}";

QString orDash(const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; }

// For shangyiming this loads shangyiming1.png as the normal icon and shangyiming-d.png for the
// disabled button.
QIcon studentIcon(const QString &name)
{
    QIcon icon(QStringLiteral(":/Korvane/Resources/imgs/%1.png").arg(name + QLatin1Char('1')));
    icon.addFile(QStringLiteral(":/Korvane/Resources/imgs/%1-d.png").arg(name), QSize(), QIcon::Disabled);
    return icon;
}

} // namespace

LocalPaperView::LocalPaperView(QWidget *parent) : MaskDialog(parent)
{
    // Must come first: it creates the image view and the buttons that are connected below.
    buildForm();
    m_localPaperModel = new LocalPaperModel(this);
    m_localSurfaceModel = new LocalSurfaceModel(this);
    m_remotePaperModel = new RemotePaperModel(this);
    m_remoteSurfaceModel = new RemoteSurfaceModel(this);
    m_paperProxy = new QIdentityProxyModel(this);
    m_surfaceProxy = new QIdentityProxyModel(this);
    m_widgetImage->setToolViewMode(true);

    connect(m_widgetImage, &PaperImageView::reqShowSurface, this, &LocalPaperView::on_widgetImage_reqShowSurface);
    connect(m_widgetImage, &PaperImageView::requestNextSurface, this, &LocalPaperView::on_widgetImage_requestNextSurface);
    connect(m_widgetImage, &PaperImageView::requestPreSurface, this, &LocalPaperView::on_widgetImage_requestPreSurface);
    connect(m_btnNext, &QToolButton::clicked, this, &LocalPaperView::onbtnNext_clicked);
    connect(m_btnPre, &QToolButton::clicked, this, &LocalPaperView::onbtnPre_clicked);
    // A student of the server without uploaded images, or whose images could
    // not be listed, is told so in the image area.
    connect(m_remoteSurfaceModel, &RemoteSurfaceModel::loadFinished, this, [this] {
        // A reply that arrives after the dialog has gone over to a local batch must not write its
        // notice over that batch's image.
        if (!m_remoteMode)
            return;
        if (m_remoteSurfaceModel->rowCount() > 0)
            m_widgetImage->setNotice(QString());
        else if (m_remoteSurfaceModel->lastLoadFailed())
            m_widgetImage->setNotice(tr("该考生的试卷图像读取失败，请稍后再试"));
        else
            m_widgetImage->setNotice(tr("该考生暂无已上传的试卷图像"));
    });
    // Connected to the proxy and not to the two surface models, so the connections stay good when
    // showPaperInfo() changes the source. Such a change resets the proxy and leads here as well.
    connect(m_surfaceProxy, &QAbstractItemModel::rowsInserted, this, &LocalPaperView::scheduleSurfaceLabelRefresh);
    connect(m_surfaceProxy, &QAbstractItemModel::rowsRemoved, this, &LocalPaperView::scheduleSurfaceLabelRefresh);
    connect(m_surfaceProxy, &QAbstractItemModel::modelReset, this, &LocalPaperView::scheduleSurfaceLabelRefresh);
}

LocalPaperView::~LocalPaperView() = default;

void LocalPaperView::buildForm()
{
    QWidget *content = contentWidget();
    content->setFixedSize(800, 640);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QWidget(content);
    frame->setObjectName(QStringLiteral("widgetPaperView"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QString::fromUtf8(kViewerStyle));
    contentLayout->addWidget(frame);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *head = new QWidget(frame);
    head->setObjectName(QStringLiteral("widgetHead"));
    head->setFixedHeight(140);
    auto *headLayout = new QVBoxLayout(head);
    headLayout->setContentsMargins(20, 16, 20, 0);
    auto *titleRow = new QHBoxLayout;
    m_labelTitle = new QLabel(tr("查看"), head);
    m_labelTitle->setObjectName(QStringLiteral("labelTitle"));
    titleRow->addWidget(m_labelTitle);
    titleRow->addStretch();
    headLayout->addLayout(titleRow);
    auto *cellsRow = new QHBoxLayout;
    auto studentButton = [head](const QString &name, const QString &text, const QString &icon) {
        auto *b = new QToolButton(head);
        b->setObjectName(name);
        b->setText(text);
        b->setIcon(studentIcon(icon));
        b->setIconSize(QSize(26, 26));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    m_btnPre = studentButton(QStringLiteral("btnPre"), tr("上一名学生"), QStringLiteral("shangyiming"));
    m_btnNext = studentButton(QStringLiteral("btnNext"), tr("下一名学生"), QStringLiteral("xiayiming"));
    cellsRow->addWidget(m_btnPre);
    // Placeholder texts only: setCaptions() replaces captions 0 and 2, and showPaperInfo() and
    // setSurfaceLabels() write the values.
    const QString designValues[6] = {QStringLiteral("123456"), tr("姓名"), tr("高三1班"),
                                     tr("第一次/10"), tr("正常试卷"), QStringLiteral("1/2")};
    const QString designCaptions[6] = {tr("NORVEL号"), tr("姓名"), tr("班级"), tr("扫描批次/题卡顺序"), tr("试卷状态"), tr("面")};
    for (int i = 0; i < 6; ++i) {
        m_cells[i] = new QWidget(head);
        m_cells[i]->setObjectName(QStringLiteral("widget%1").arg(i + 1));
        auto *cell = new QVBoxLayout(m_cells[i]);
        cell->setSpacing(4);
        m_values[i] = new QLabel(designValues[i], m_cells[i]);
        m_values[i]->setObjectName(QStringLiteral("label%11").arg(i + 1));
        m_values[i]->setAlignment(Qt::AlignCenter);
        m_captions[i] = new QLabel(designCaptions[i], m_cells[i]);
        m_captions[i]->setObjectName(QStringLiteral("label%12").arg(i + 1));
        m_captions[i]->setAlignment(Qt::AlignCenter);
        cell->addWidget(m_values[i]);
        cell->addWidget(m_captions[i]);
        // Equal stretch lets the other cells take up the width when cells 3 and 4 are hidden for a
        // remote exam.
        cellsRow->addWidget(m_cells[i], 1);
    }
    cellsRow->addWidget(m_btnNext);
    headLayout->addLayout(cellsRow);
    headLayout->addStretch();
    layout->addWidget(head);

    auto *bottom = new QWidget(frame);
    bottom->setObjectName(QStringLiteral("widgetBottom"));
    bottom->setAttribute(Qt::WA_StyledBackground);
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    m_widgetImage = new PaperImageView(bottom);
    m_widgetImage->setObjectName(QStringLiteral("widgetImage"));
    bottomLayout->addWidget(m_widgetImage);
    // Only the image area stretches, so it gets what the head leaves: 640 - 140 = 500 pixels in
    // height.
    layout->addWidget(bottom, 1);
}

// Callers count cells from 1 to 6 and the arrays from 0 to 5; a number outside that range gives
// null.
QLabel *LocalPaperView::valueLabel(int cell) const { return cell >= 1 && cell <= 6 ? m_values[cell - 1] : nullptr; }

QLabel *LocalPaperView::captionLabel(int cell) const { return cell >= 1 && cell <= 6 ? m_captions[cell - 1] : nullptr; }

void LocalPaperView::setCaptions(int examRoomArrangement, int studentIdType)
{
    // Remembered because the caption and the value must agree: showPaperInfo() reads column 8 for
    // arrangement 1 and column 7 otherwise. Both show functions therefore call this before they
    // show a paper.
    m_examRoomArrangement = examRoomArrangement;
    m_captions[2]->setText(examRoomArrangement == 1 ? tr("考场") : tr("班级"));
    m_captions[0]->setText(studentIdType == 2 ? tr("学号") : studentIdType == 1 ? tr("考号") : tr("NORVEL号"));
}

void LocalPaperView::showBatch(QSharedPointer<pm::BatchEngine> batch, int paper_id)
{
    m_batch = batch;
    // From here on a batch is handled like any other local source.
    showLocalSource(batchViewSource(batch), paper_id);
}

void LocalPaperView::showLocalSource(const PaperViewSource &source, int paperId)
{
    m_widgetImage->setFitOnNextImage(true);
    m_remoteMode = false;
    m_widgetImage->setEditToolsVisible(false);
    m_cells[3]->show();
    m_cells[4]->show();
    m_paperModel = source.paperModel;
    m_surfaceModel = source.surfaceModel;
    setCaptions(source.examRoomArrangement, source.studentIdType);
    m_localPaperModel->setSourceModel(m_paperModel.data());
    m_paperProxy->setSourceModel(m_localPaperModel);

    // An id that is not in the list falls back to the first paper: with papers 5, 8 and 9, asking
    // for 8 shows 8, while 7 or 0 shows 5. An empty list leaves -1.
    int chosen = -1;
    if (paperId > 0) {
        for (int row = 0; row < m_localPaperModel->rowCount(); ++row)
            if (m_localPaperModel->index(row, 0).data().toInt() == paperId) {
                chosen = paperId;
                break;
            }
    }
    if (chosen < 0 && m_localPaperModel->rowCount() > 0)
        chosen = m_localPaperModel->index(0, 0).data().toInt();
    // Must be set before showPaperInfo(), which selects the paper's surfaces in this model and
    // counts them at once.
    m_localSurfaceModel->setSourceModel(m_surfaceModel.data());
    // A new list: whatever paper was shown before is shown afresh.
    m_currentPaperId = -1;
    showPaperInfo(chosen);
}

void LocalPaperView::showRemoteExam(QSharedPointer<pm::ExamEngine> examEngine, QString examineeId)
{
    m_widgetImage->setFitOnNextImage(true);
    m_remoteMode = true;
    m_widgetImage->setEditToolsVisible(false);
    m_cells[3]->hide();
    m_cells[4]->hide();
    m_examEngine = examEngine;
    // The shared pointer is kept in a member because the remote paper model is given only the bare
    // pointer. Without an exam it gets a null source.
    m_studentModel = examEngine ? examEngine->studentModel() : QSharedPointer<QStandardItemModel>();
    setCaptions(examRoomArrangementOf(examEngine), studentIdTypeOf(examEngine));
    // The subject is set before showPaperInfo() names the student, so that both are known when the
    // surfaces are asked for.
    m_remoteSurfaceModel->setExamSubjectId(examEngine ? examEngine->courseid() : QString());
    m_remotePaperModel->setSourceModel(m_studentModel.data());

    // The student is looked up by examinee id in column 4, but the rest of the dialog works with
    // the number in column 0, so that is what is remembered. Without a match the first student is
    // shown.
    int chosen = -1;
    if (!examineeId.isEmpty()) {
        for (int row = 0; row < m_remotePaperModel->rowCount(); ++row) {
            const QString text = m_remotePaperModel->index(row, 4).data().toString();
            qDebug().noquote() << "examineeID" << text;
            if (text == examineeId) {
                chosen = m_remotePaperModel->index(row, 0).data().toInt();
                break;
            }
        }
    }
    if (chosen < 0 && m_remotePaperModel->rowCount() > 0)
        chosen = m_remotePaperModel->index(0, 0).data().toInt();
    m_paperProxy->setSourceModel(m_remotePaperModel);
    m_currentPaperId = -1;
    showPaperInfo(chosen);
}

// An invalid row gives 0, which the navigation treats as no paper.
int LocalPaperView::paperIdAt(int row) const { return m_paperProxy->index(row, 0).data().toInt(); }

int LocalPaperView::paperRowOf(int paperId) const
{
    for (int row = 0; row < m_paperProxy->rowCount(); ++row)
        if (paperIdAt(row) == paperId)
            return row;
    return -1;
}

int LocalPaperView::surfaceRowOf(int surfaceId) const
{
    for (int row = 0; row < m_surfaceProxy->rowCount(); ++row)
        if (m_surfaceProxy->index(row, 0).data().toInt() == surfaceId)
            return row;
    return -1;
}

void LocalPaperView::showPaperInfo(int paperId)
{
    if (paperId == m_currentPaperId)
        return;
    // Cleared before the search, so an id that is not found leaves no paper current and a later
    // request for the former one is not taken for a repeat.
    m_currentPaperId = -1;
    const int row = paperRowOf(paperId);
    if (row < 0)
        return;
    m_currentPaperId = paperId;
    auto cell = [&](int column) { return m_paperProxy->index(row, column).data().toString(); };
    m_values[0]->setText(orDash(cell(4)));
    m_values[1]->setText(orDash(cell(5)));
    m_values[2]->setText(orDash(cell(m_examRoomArrangement == 1 ? 8 : 7)));

    if (m_remoteMode) {
        m_cells[3]->hide();
        m_cells[4]->hide();
        const QString norvelId = cell(3);
        // Surfaces already listed for this student are kept; only a different id in column 3
        // empties the list.
        if (norvelId != m_remoteSurfaceModel->norvelId()) {
            // Another student: the previous student's surfaces and image go
            // at once, before the new list arrives.
            m_remoteSurfaceModel->setNorvelId(norvelId);
            m_remoteSurfaceModel->removeRows(0, m_remoteSurfaceModel->rowCount());
            m_widgetImage->setNotice(QString());
            // Set by hand together with the call below. The showSurface(-1) further down would
            // return early, as -1 is then already current, so the image has to be cleared here.
            m_currentSurfaceId = -1;
            m_widgetImage->showSurface(-1);
        }
        // Setting a source resets the proxy even if it is the same one, so it is done only on a
        // real change.
        if (m_surfaceProxy->sourceModel() != m_remoteSurfaceModel)
            m_surfaceProxy->setSourceModel(m_remoteSurfaceModel);
    } else {
        // Has to precede the row count below, which would otherwise still be that of the previous
        // paper.
        m_localSurfaceModel->setPaperId(paperId);
        if (m_surfaceProxy->sourceModel() != m_localSurfaceModel)
            m_surfaceProxy->setSourceModel(m_localSurfaceModel);
        m_cells[3]->show();
        m_cells[4]->show();
    }
    m_values[4]->setText(exceptionFlagText(m_paperProxy->index(row, 9).data().toInt()));
    m_btnPre->setEnabled(row > 0);
    m_btnNext->setEnabled(row + 1 < m_paperProxy->rowCount());
    const int surfaces = m_surfaceProxy->rowCount();
    // Two surfaces give 1/2 and none gives 0/0. For a remote student the list is often still empty
    // here; its first image is then shown by refreshSurfaceLabels() when the rows arrive.
    m_values[5]->setText(QStringLiteral("%1/%2").arg(surfaces > 0 ? QStringLiteral("1") : QStringLiteral("0")).arg(surfaces));
    m_widgetImage->setModel(m_surfaceProxy);
    if (surfaces == 0)
        showSurface(-1);
    else
        showSurface(m_surfaceProxy->index(0, 0).data().toInt());
}

void LocalPaperView::setSurfaceLabels(int row)
{
    // Values 1 and 10 in columns 2 and 3 read 第1次/10. The second label takes the surface's own
    // number from column 7 and the total from the rows now listed.
    m_values[3]->setText(tr("第%1次/%2")
                             .arg(m_surfaceProxy->index(row, 2).data().toInt())
                             .arg(m_surfaceProxy->index(row, 3).data().toInt()));
    m_values[5]->setText(QStringLiteral("%1/%2").arg(m_surfaceProxy->index(row, 7).data().toString()).arg(m_surfaceProxy->rowCount()));
}

void LocalPaperView::showSurface(int surfaceId)
{
    if (surfaceId == m_currentSurfaceId)
        return;
    // An unknown id leaves -1 behind, so the surface shown before can be asked for again and is
    // drawn anew.
    m_currentSurfaceId = -1;
    const int row = surfaceRowOf(surfaceId);
    if (row < 0) {
        // Nothing of another paper stays on screen.
        m_widgetImage->showSurface(-1);
        return;
    }
    m_currentSurfaceId = surfaceId;
    setSurfaceLabels(row);
    m_widgetImage->showSurface(surfaceId, false);
}

void LocalPaperView::showFirstSurface()
{
    if (m_surfaceProxy->rowCount() > 0)
        showSurface(m_surfaceProxy->index(0, 0).data().toInt());
}

void LocalPaperView::scheduleSurfaceLabelRefresh()
{
    if (m_labelRefreshPending)
        return;
    // Many row signals in one go lead to a single refresh. The delay also lets showPaperInfo()
    // finish first: it changes the proxy's source before it has chosen a surface, and a direct
    // call would act on that half-changed state.
    m_labelRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        // Reset before the work, so that a change caused by the refresh can ask for another one.
        m_labelRefreshPending = false;
        refreshSurfaceLabels();
    });
}

void LocalPaperView::refreshSurfaceLabels()
{
    // A surface that is still listed only gets new labels, because the total may have changed, and
    // its image stays. If it is gone, or none was shown yet, the first one in the list takes its
    // place.
    const int row = surfaceRowOf(m_currentSurfaceId);
    if (m_currentSurfaceId >= 0 && row >= 0)
        setSurfaceLabels(row);
    else
        m_currentSurfaceId = -1;
    if (m_currentSurfaceId < 0)
        showFirstSurface();
}

void LocalPaperView::onbtnNext_clicked()
{
    const int row = m_currentPaperId > 0 ? paperRowOf(m_currentPaperId) : -1;
    if (row >= 0) {
        // On the last paper nothing happens; there is no wrap to the first.
        if (row + 1 < m_paperProxy->rowCount())
            showPaperInfo(paperIdAt(row + 1));
        return;
    }
    // With no current paper, or one that has left the list, forward goes to the last paper, while
    // the back button goes to the first.
    if (m_paperProxy->rowCount() > 0)
        showPaperInfo(paperIdAt(m_paperProxy->rowCount() - 1));
}

void LocalPaperView::onbtnPre_clicked()
{
    const int row = m_currentPaperId > 0 ? paperRowOf(m_currentPaperId) : -1;
    if (row > 0) {
        showPaperInfo(paperIdAt(row - 1));
        return;
    }
    // Also reached from row 0, where the first paper is the current one and showPaperInfo()
    // returns at once.
    if (m_paperProxy->rowCount() > 0)
        showPaperInfo(paperIdAt(0));
}

void LocalPaperView::on_widgetImage_reqShowSurface(int surface_id) { showSurface(surface_id); }

void LocalPaperView::on_widgetImage_requestNextSurface()
{
    const int row = surfaceRowOf(m_currentSurfaceId);
    // After the last surface it starts again at the first, unlike the paper buttons, which stop at
    // the end.
    if (m_currentSurfaceId >= 0 && row >= 0 && row + 1 < m_surfaceProxy->rowCount())
        showSurface(m_surfaceProxy->index(row + 1, 0).data().toInt());
    else
        showFirstSurface();
}

void LocalPaperView::on_widgetImage_requestPreSurface()
{
    const int row = surfaceRowOf(m_currentSurfaceId);
    // Going back does not wrap: on row 0 the first surface is already current, so showSurface()
    // ignores the request. The first surface is really loaded only if the current one is missing
    // from the list.
    if (m_currentSurfaceId >= 0 && row > 0)
        showSurface(m_surfaceProxy->index(row - 1, 0).data().toInt());
    else
        showFirstSurface();
}

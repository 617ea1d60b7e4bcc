// Page images that a template read from the server cannot get: what the
// user is told in place of the page (which page, why), asking for them again,
// and keeping such a template from being submitted.
#include "SchemaEditWidget.h"

#include "SchemaEditWidgetForm.h"
#include "SchemaPageImageWorkers.h"

#include "ToastTip.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QStandardItem>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using M = SchemaModel;

constexpr int kImagesToastMs = 3000;

// Why downloaded bytes cannot be a page image ("" when they can), from
// their header only: nothing is decoded here.
QString downloadedImageRefusal(const QByteArray &bytes)
{
    QByteArray view = QByteArray::fromRawData(bytes.constData(), bytes.size());
    QBuffer buffer(&view);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return QObject::tr("下载的内容不是图片");
    return schemaPageImageRefusal(bytes);
}

} // namespace

void SchemaEditWidget::requestImageDownload(const QString &surfaceId, int kind, const QString &objectName)
{
    if (!uploadWorker_)
        return;
    ++downloadsPending_[surfaceId][kind];
    emit uploadWorker_->addDownloadTask(surfaceId, kind, objectName);
}

void SchemaEditWidget::onSurfaceImageDownCompleted(QString surfaceId, int kind, QByteArray bytes)
{
    const QString failure = downloadFailures_[surfaceId].take(kind);
    if (downloadFailures_.value(surfaceId).isEmpty())
        downloadFailures_.remove(surfaceId);
    int stillPending = 0;
    if (auto pending = downloadsPending_.find(surfaceId); pending != downloadsPending_.end()) {
        stillPending = std::max(0, pending->value(kind) - 1);
        if (stillPending > 0)
            pending->insert(kind, stillPending);
        else
            pending->remove(kind);
        if (pending->isEmpty())
            downloadsPending_.erase(pending);
    }
    const int row = surfaceRowOf(surfaceId);
    const int bytesCell = M::surfaceImageCell(kind);
    if (row < 0 || bytesCell < 0)
        return; // the page has gone (or the kind is none of ours)
    QString problem;
    if (bytes.isEmpty())
        problem = failure.isEmpty() ? tr("下载失败") : failure;
    else
        problem = downloadedImageRefusal(bytes);
    if (!problem.isEmpty()) {
        if (stillPending > 0) {
            qInfo("page %s: a download of kind %d failed (%s); a newer one is on its way", qUtf8Printable(surfaceId),
                  kind, qUtf8Printable(problem));
            return;
        }
        // The page shown says it in place of the page; of another page a
        // toast tells now, once for the page, and its red page button
        // later. While the page shown says its own problem, the toast would
        // cover those words: the red page button tells then.
        const bool shownPage = current_.isValid() && current_.row() == row;
        const bool toldBefore = imageProblems_.contains(surfaceId);
        const bool shownPageSaysItsOwn = current_.isValid() && !surfaceImageProblem(current_.row()).isEmpty();
        if (!shownPage && !toldBefore && !shownPageSaysItsOwn)
            imageFailureToast_ = showToast(dialogParent(), tr("文件下载失败!"), kImagesToastMs);
        setImageProblem(surfaceId, kind, problem);
        return;
    }
    // The image is there: what kept it from the page before no longer holds.
    bool cleared = false;
    if (auto found = imageProblems_.find(surfaceId); found != imageProblems_.end() && found->remove(kind) > 0) {
        if (found->isEmpty())
            imageProblems_.erase(found);
        cleared = true;
        emit surfaceImageProblemsChanged();
    }
    surfaceRowItem(row, bytesCell)->setData(bytes, Qt::EditRole);
    if (cleared && current_.isValid() && current_.row() == surfaceRowOf(surfaceId))
        loadSurfaceScene();
}

QWidget *SchemaEditWidget::buildImageProblemPanel()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("widgetImageProblem"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral(
        "#widgetImageProblem{background:rgb(232,236,240);}"
        "#labelImageProblem{font:16px \"微软雅黑\";color:#2B3440;}"
        "#labelImageProblemHint{font:12px \"微软雅黑\";color:#8091A3;}"
        "#widgetImageProblem QPushButton{font:14px \"微软雅黑\";min-width:110px;min-height:32px;border-radius:4px;}"
        "#btnRetryImages{background:#2BD48D;color:white;border:1px solid #2BD48D;}"
        "#btnBackToList{background:white;color:#2BD48D;border:1px solid #2BD48D;}"));
    // Ignored like the loading label: showing it never changes the window's
    // size constraints.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    policy.setRetainSizeWhenHidden(true);
    panel->setSizePolicy(policy);

    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(40, 20, 40, 20);
    column->setSpacing(12);
    column->addStretch(1);
    imageProblemText_ = new QLabel(panel);
    imageProblemText_->setObjectName(QStringLiteral("labelImageProblem"));
    imageProblemText_->setAlignment(Qt::AlignCenter);
    imageProblemText_->setWordWrap(true);
    column->addWidget(imageProblemText_);
    auto *hint = new QLabel(tr("请检查网络后重新下载，或返回模板列表。"), panel);
    hint->setObjectName(QStringLiteral("labelImageProblemHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    buttons->addStretch(1);
    auto *retry = new QPushButton(tr("重新下载"), panel);
    retry->setObjectName(QStringLiteral("btnRetryImages"));
    retry->setCursor(Qt::PointingHandCursor);
    auto *back = new QPushButton(tr("返回模板列表"), panel);
    back->setObjectName(QStringLiteral("btnBackToList"));
    back->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(retry);
    buttons->addWidget(back);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    connect(retry, &QPushButton::clicked, this, [this] {
        if (current_.isValid())
            retrySurfaceImages(current_.row());
    });
    connect(back, &QPushButton::clicked, this, &SchemaEditWidget::backToListRequested);
    panel->hide();
    imageProblemPanel_ = panel;
    return panel;
}

bool SchemaEditWidget::showImageProblemOfCurrentPage()
{
    if (!current_.isValid())
        return false;
    const QString problem = surfaceImageProblem(current_.row());
    if (problem.isEmpty())
        return false;
    loadingMovie_->stop();
    ui_->labelLoading->hide();
    ui_->graphicsViewContainer->hide();
    // A toast about a page's images says nothing these words do not; it
    // goes rather than cover them.
    if (imageFailureToast_)
        imageFailureToast_->close();
    imageProblemText_->setText(tr("第%1页题卡图片无法获取：%2").arg(current_.row() + 1).arg(problem));
    imageProblemPanel_->show();
    return true;
}

void SchemaEditWidget::onSurfaceImageDownFailed(QString surfaceId, int kind, QString reason)
{
    downloadFailures_[surfaceId].insert(kind, reason);
}

void SchemaEditWidget::setImageProblem(const QString &surfaceId, int kind, const QString &reason)
{
    const int row = surfaceRowOf(surfaceId);
    if (row < 0)
        return; // the page has gone
    qWarning("page %d (%s): its image of kind %d cannot be had: %s", row + 1, qUtf8Printable(surfaceId), kind,
             qUtf8Printable(reason));
    imageProblems_[surfaceId].insert(kind, reason);
    emit surfaceImageProblemsChanged();
    if (current_.isValid() && current_.row() == row)
        loadSurfaceScene();
}

void SchemaEditWidget::forgetImageProblems(int first, int last)
{
    bool forgot = false;
    for (int row = first; row <= last; ++row)
        if (const QStandardItem *id = surfaceRowItem(row, M::SurfaceId))
            forgot = imageProblems_.remove(id->data(Qt::EditRole).toString()) > 0 || forgot;
    if (forgot)
        emit surfaceImageProblemsChanged();
}

QString SchemaEditWidget::surfaceImageProblem(int row) const
{
    const QStandardItem *id = row >= 0 ? surfaceRowItem(row, M::SurfaceId) : nullptr;
    if (!id)
        return QString();
    const QMap<int, QString> problems = imageProblems_.value(id->data(Qt::EditRole).toString());
    QStringList reasons;
    for (const QString &reason : problems)
        if (!reasons.contains(reason))
            reasons << reason;
    return reasons.join(QStringLiteral("；"));
}

int SchemaEditWidget::firstSurfaceWithImageProblem() const
{
    for (int row = 0; row < surfaceCount(); ++row)
        if (!surfaceImageProblem(row).isEmpty())
            return row;
    return -1;
}

QString SchemaEditWidget::missingImagesMessage() const
{
    const int row = firstSurfaceWithImageProblem();
    if (row < 0)
        return QString();
    return tr("第%1页题卡图片无法获取（%2），不能提交模板，请重新下载").arg(row + 1).arg(surfaceImageProblem(row));
}

void SchemaEditWidget::retrySurfaceImages(int row)
{
    const QStandardItem *idCell = row >= 0 ? surfaceRowItem(row, M::SurfaceId) : nullptr;
    if (!idCell)
        return;
    const QString surfaceId = idCell->data(Qt::EditRole).toString();
    const QMap<int, QString> problems = imageProblems_.take(surfaceId);
    if (problems.isEmpty())
        return;
    // Every image of the page that failed or has not arrived is asked for:
    // an answer of an earlier request still on its way is then not the last
    // word.
    QList<int> kinds = problems.keys();
    for (int kind : {1, 2})
        if (!kinds.contains(kind))
            kinds << kind;
    QMap<int, QString> kept;
    QList<int> asked;
    for (int kind : kinds) {
        const int bytesCell = M::surfaceImageCell(kind);
        if (bytesCell < 0)
            continue;
        const bool failed = problems.contains(kind);
        if (!failed && !surfaceRowItem(row, bytesCell)->data(Qt::EditRole).toByteArray().isEmpty())
            continue; // there
        if (surfaceRowItem(row, bytesCell + 1)->data(Qt::EditRole).toString().isEmpty()) {
            if (failed)
                kept.insert(kind, problems.value(kind)); // nothing to ask for again
            continue;
        }
        asked << kind;
    }
    if (!kept.isEmpty())
        imageProblems_.insert(surfaceId, kept);
    qInfo("page %d (%s): its images are asked for again", row + 1, qUtf8Printable(surfaceId));
    emit surfaceImageProblemsChanged();
    for (int kind : asked) {
        // Bytes that could not be shown go, so that the new ones build the
        // page again even when they are the same.
        QStandardItem *bytes = surfaceRowItem(row, M::surfaceImageCell(kind));
        if (problems.contains(kind) && !bytes->data(Qt::EditRole).toByteArray().isEmpty())
            bytes->setData(QByteArray(), Qt::EditRole);
        emit schemaImageRequested(surfaceId, kind,
                                  surfaceRowItem(row, M::surfaceImageCell(kind) + 1)->data(Qt::EditRole).toString());
    }
    if (current_.isValid() && current_.row() == row)
        loadSurfaceScene();
}

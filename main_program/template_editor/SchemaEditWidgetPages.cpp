// The template editor's pages and their images: import from files, object
// names, what the workers report, new regions, the queries of the template
// pages and the deletion of the template on the server.
#include "SchemaEditWidget.h"

#include "SchemaEditWidgetForm.h"
#include "SchemaMouseOperateTool.h"
#include "RegionCreation.h"
#include "SchemaPageImageWorkers.h"

#include "AsynWorker.h"
#include "MyMessageBox.h"
#include "ToastTip.h"

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QStandardItem>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

using M = SchemaModel;

constexpr int kPagesToastMs = 3000;
constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 60000;
int g_firstRetryMs = 0;
int g_longestRetryMs = 0;

// Local time, "_" and a new UUID's 32 hex digits: the form of page ids and of
// the stamp that makes every object name new.
QString newStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('_')
           + QUuid::createUuid().toString(QUuid::Id128);
}

int nameCellOf(int kind)
{
    const int bytes = M::surfaceImageCell(kind);
    return bytes < 0 ? -1 : bytes + 1;
}

// Leaf questions of the question tree in tree order, each as (parent item, row).
template <typename Test>
bool anyLeaf(const SchemaModel &model, Test test)
{
    const QStandardItem *sections = model.rowCount() > 0 ? model.questionsItem() : nullptr;
    for (int s = 0; sections && s < sections->rowCount(); ++s) {
        const QStandardItem *section = sections->child(s, M::QuestionCode);
        for (int q = 0; section && q < section->rowCount(); ++q) {
            const QStandardItem *question = section->child(q, M::QuestionCode);
            if (question && question->rowCount() > 0) {
                for (int k = 0; k < question->rowCount(); ++k)
                    if (test(question, k))
                        return true;
            } else if (test(section, q)) {
                return true;
            }
        }
    }
    return false;
}

int cell(const QStandardItem *parent, int row, int column)
{
    const QStandardItem *item = parent ? parent->child(row, column) : nullptr;
    return item ? M::cellInt(item->data(Qt::EditRole)) : 0;
}

} // namespace

QList<QStandardItem *> makeEmptyRow(int count) { return SchemaModel::newRow(count); }

QList<QStandardItem *> makeRootRow() { return makeEmptyRow(M::RootCellCount); }

QList<QStandardItem *> makeRegionRow(int objectId, int type, int x, int y, int width, int height)
{
    QList<QStandardItem *> row = makeEmptyRow(M::ObjectCellCount);
    const int values[] = {objectId, type, x, y, width, height};
    for (int c = 0; c < 6; ++c)
        row.at(c)->setData(values[c], Qt::EditRole);
    return row;
}

QList<QStandardItem *> makeRegionRow(int objectId, int type, int x, int y, int width, int height, int rows, int cols,
                                     int optionWidth, int optionHeight)
{
    QList<QStandardItem *> row = makeRegionRow(objectId, type, x, y, width, height);
    row.at(M::ObjectRows)->setData(rows, Qt::EditRole);
    row.at(M::ObjectCols)->setData(cols, Qt::EditRole);
    row.at(M::ObjectOptionWidth)->setData(optionWidth, Qt::EditRole);
    row.at(M::ObjectOptionHeight)->setData(optionHeight, Qt::EditRole);
    return row;
}

// ---- exam information ----------------------------------------------------------

void SchemaEditWidget::setExamInfo(qint64 examId, const QString &examName, qint64 examSubjectId,
                                   const QString &subjectName)
{
    // The question structure belongs to its exam subject: another subject's
    // is not kept while (or when) this one's cannot be downloaded.
    const bool otherSubject = examSubjectId != examSubjectId_;
    examId_ = examId;
    examName_ = examName;
    examSubjectId_ = examSubjectId;
    subjectName_ = subjectName;
    if (otherSubject && model_->questionsItem() && model_->questionsItem()->rowCount() > 0) {
        model_->setPaperStruct(QJsonObject());
        emit paperStructChanged();
    }
    downloadPaperStruct();
}

// ---- import ------------------------------------------------------------------

void SchemaEditWidget::dropPages()
{
    ++modelGeneration_;
    if (current_.isValid())
        setCurrentSurface(-1);
    if (QStandardItem *pages = surfacesItem())
        pages->removeRows(0, pages->rowCount());
    uploads_.clear();
    decoded_.reset();
    recent_.clear();
}

void SchemaEditWidget::importImages(const QStringList &paths)
{
    showLoading(true);
    fromServer_ = false;
    remembered_.clear();
    dropPages();
    for (const QString &path : paths)
        addSurfaceFromFile(path);
}

void SchemaEditWidget::clearSchema()
{
    dropPages();
    fromServer_ = false;
    // Nothing is left that leaving could lose.
    remembered_ = toSchemaJson();
    stopLoadingAnimation();
}

void SchemaEditWidget::addSurfaceFromFile(const QString &path)
{
    // A file beyond the image limits is not read at all.
    const QString refused = schemaPageImageFileRefusal(path);
    if (!refused.isEmpty()) {
        qWarning("the page image %s is refused: %s", qUtf8Printable(path), qUtf8Printable(refused));
        MyMessageBox::showMessage(dialogParent(), refused, tr("文件打开失败"));
        return;
    }
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        qWarning("cannot read the page image %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        MyMessageBox::showMessage(dialogParent(), tr("文件打开失败"), QString());
        return;
    }
    file.close();
    QStandardItem *pages = surfacesItem();
    if (!pages)
        return;
    const QString surfaceId = newStamp();
    QList<QStandardItem *> row = makeEmptyRow(M::SurfaceCellCount);
    row.at(M::SurfaceId)->setData(surfaceId, Qt::EditRole);
    row.at(M::SurfaceOrgImage)->setData(bytes, Qt::EditRole);
    row.at(M::SurfaceNum)->setData(pages->rowCount() + 1, Qt::EditRole);
    pages->appendRow(row);
    if (rotateWorker_)
        emit rotateWorker_->addRotateTask(surfaceId, bytes);
    uploadImage(surfaceId, 0, bytes);
    if (!current_.isValid())
        setCurrentSurface(0);
}

// ---- page images ---------------------------------------------------------------

QString SchemaEditWidget::makeImageObjectName(const QString &surfaceId, int kind) const
{
    static const char *const patterns[] = {"schema/%1/%2/schema%3_%4_org.png", "schema/%1/%2/schema%3_%4_rotated.png",
                                           "schema/%1/%2/schema%3_%4_rotated0.png"};
    if (kind < 0 || kind > 2)
        return QString();
    return QString::fromLatin1(patterns[kind])
        .arg(QString::number(examId_), QString::number(examSubjectId_), surfaceId, newStamp());
}

int SchemaEditWidget::uploadRetryDelayMs(int failures)
{
    const int first = g_firstRetryMs > 0 ? g_firstRetryMs : kFirstRetryMs;
    const int longest = g_longestRetryMs > 0 ? g_longestRetryMs : kLongestRetryMs;
    qint64 delay = first;
    for (int i = 1; i < failures && delay < longest; ++i)
        delay *= 2;
    return int(std::min<qint64>(delay, longest));
}

void SchemaEditWidget::setUploadRetryDelaysForTesting(int firstMs, int maxMs)
{
    g_firstRetryMs = firstMs;
    g_longestRetryMs = maxMs;
}

void SchemaEditWidget::uploadImage(const QString &surfaceId, int kind, const QByteArray &bytes)
{
    const QString name = makeImageObjectName(surfaceId, kind);
    if (name.isEmpty() || !uploadWorker_)
        return;
    // Only the outcome of this name counts from now on: an upload of older
    // bytes that ends later is ignored.
    uploads_[surfaceId][size_t(kind)].latestName = name;
    emit uploadWorker_->addUploadTask(surfaceId, kind, bytes, name);
}

void SchemaEditWidget::onSurfaceImageUploadCompleted(QString surfaceId, int kind, QString objectName,
                                                     QString requestedName)
{
    const int nameCell = nameCellOf(kind);
    if (nameCell < 0)
        return;
    const auto state = uploads_.find(surfaceId);
    if (state == uploads_.end() || (*state)[size_t(kind)].latestName != requestedName
        || requestedName.isEmpty()) {
        qDebug("schema image upload of %s ended after a newer one was asked for; its outcome is ignored",
               qUtf8Printable(requestedName));
        return;
    }
    const int row = surfaceRowOf(surfaceId);
    if (row < 0) {
        uploads_.erase(state);
        return; // the page has gone
    }
    UploadState &upload = (*state)[size_t(kind)];
    if (!objectName.isEmpty()) {
        upload = UploadState();
        surfaceRowItem(row, nameCell)->setData(objectName, Qt::EditRole);
        return;
    }
    ++upload.failures;
    const int delay = uploadRetryDelayMs(upload.failures);
    qWarning("schema image upload failed (page %s, kind %d, %s, failure %d); next attempt in %d ms",
             qUtf8Printable(surfaceId), kind, qUtf8Printable(requestedName), upload.failures, delay);
    QTimer::singleShot(delay, this, [this, surfaceId, kind, requestedName] { retryUpload(surfaceId, kind, requestedName); });
}

void SchemaEditWidget::retryUpload(const QString &surfaceId, int kind, const QString &failedName)
{
    const auto state = uploads_.constFind(surfaceId);
    if (state == uploads_.constEnd() || (*state)[size_t(kind)].latestName != failedName)
        return; // a newer upload has taken its place
    const int row = surfaceRowOf(surfaceId);
    if (row < 0)
        return;
    const QByteArray bytes = surfaceRowItem(row, M::surfaceImageCell(kind))->data(Qt::EditRole).toByteArray();
    if (bytes.isEmpty())
        return;
    uploadImage(surfaceId, kind, bytes);
}

void SchemaEditWidget::onSurfaceRotateCompleted(QString surfaceId, QByteArray bytes, int width, int height)
{
    const int row = surfaceRowOf(surfaceId);
    if (row < 0)
        return;
    if (width <= 0 || height <= 0) {
        // Neither the deskew worker nor anything after it can read the
        // file: the page leaves the template.
        qWarning("the page image of %s cannot be decoded; the page is removed", qUtf8Printable(surfaceId));
        removeSurfaceRow(row);
        uploads_.remove(surfaceId);
        auto *box = new MyMessageBox(dialogParent());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setInformation(tr("文件打开失败"), QString(), {MyMessageBoxButton(QMessageBox::Ok)});
        box->execAsyn();
        return;
    }
    surfaceRowItem(row, M::SurfaceRotatedImage)->setData(bytes, Qt::EditRole);
    // The row may have moved while the scene was rebuilt.
    const int at = surfaceRowOf(surfaceId);
    if (at < 0)
        return;
    surfaceRowItem(at, M::SurfaceWidth)->setData(width, Qt::EditRole);
    surfaceRowItem(at, M::SurfaceHeight)->setData(height, Qt::EditRole);
    surfaceRowItem(at, M::SurfaceRotated0Image)->setData(bytes, Qt::EditRole);
    uploadImage(surfaceId, 2, bytes);
    uploadImage(surfaceId, 1, bytes);
}

// ---- new regions -----------------------------------------------------------------

QModelIndex SchemaEditWidget::appendRegion(const QList<QStandardItem *> &row, bool pending, bool select)
{
    QStandardItem *elements = currentElements();
    if (!elements || row.isEmpty()) {
        qDeleteAll(row);
        return QModelIndex();
    }
    elements->appendRow(row);
    const QModelIndex index = row.first()->index();
    const int type = M::cellInt(row.at(M::ObjectType)->data(Qt::EditRole));
    // A region waits for the dialog of its type; a type without one (yet)
    // stays as it is framed.
    if (pending && hasAttrDialog(type))
        pending_ = index;
    if (select && operateTool_)
        operateTool_->selectObject(index, 0);
    return index;
}

QVector<QRect> SchemaEditWidget::currentLocatingMarks() const
{
    QVector<QRect> marks;
    const QStandardItem *elements = currentElements();
    for (int r = 0; elements && r < elements->rowCount(); ++r) {
        if (cell(elements, r, M::ObjectType) != M::LocatePoint)
            continue;
        marks.append(QRect(cell(elements, r, M::ObjectX), cell(elements, r, M::ObjectY),
                           cell(elements, r, M::ObjectWidth), cell(elements, r, M::ObjectHeight)));
    }
    return marks;
}

void SchemaEditWidget::appendPlannedRegions(const QVector<PlannedRegion> &regions)
{
    if (!currentElements())
        return;
    // The ids are handed out together; the counter is written even when
    // nothing is made.
    const QStandardItem *counter = model_->rootCell(M::RootLastObjectId);
    const QVariant counterBefore = counter ? counter->data(Qt::EditRole) : QVariant();
    const int first = model_->takeObjectIds(regions.size());
    for (int i = 0; i < regions.size(); ++i) {
        const PlannedRegion &r = regions.at(i);
        QList<QStandardItem *> row =
            r.matrix ? makeRegionRow(first + i, r.type, r.x, r.y, r.width, r.height, r.rows, r.cols, r.optionWidth,
                                     r.optionHeight)
                     : makeRegionRow(first + i, r.type, r.x, r.y, r.width, r.height);
        bool pending = false;
        bool select = false;
        switch (r.type) {
        case M::Tiantu:
        case M::Tiaoma:
            row.at(M::ObjectStudentIdType)->setData(2, Qt::EditRole);
            pending = select = true;
            break;
        case M::Keguanti:
        case M::Zhuguanti:
        case M::Xuanzuoti:
            pending = select = true;
            break;
        case M::Yanzhengqu:
            select = true;
            break;
        default:
            break;
        }
        const QModelIndex made = appendRegion(row, pending, select);
        if (regions.size() == 1 && made.isValid() && pending_.isValid() && QModelIndex(pending_) == made)
            pendingDraw_ = {QPersistentModelIndex(made), counterBefore, first};
        if (r.type == M::Quekao)
            emit queKaoStateChanged();
    }
}

void SchemaEditWidget::createObject(int type, QRectF location)
{
    // The wait overlay keeps the mouse off the page while a frame is
    // planned; a frame asked for meanwhile is not taken.
    if (planning_)
        return;
    planning_ = true;
    // What the frame was drawn on. The worker holds the page image itself,
    // so a page left meanwhile cannot take it away.
    const std::shared_ptr<AssitImg> image = currentPageImage() ? pageImage_ : nullptr;
    const QVector<QRect> marks = currentLocatingMarks();
    const QPersistentModelIndex page = current_;
    const quint64 generation = modelGeneration_;
    // Not from here: the create tool is still inside the scene's mouse
    // dispatch, and the local loop of the wait would let a queued scene
    // rebuild delete the tool's item under it.
    QMetaObject::invokeMethod(
        this,
        [this, type, location, image, marks, page, generation] {
            FramingPlan plan;
            const QPointer<SchemaEditWidget> self(this);
            const bool planned =
                AsynWorker::runBehindOverlay(this, tr("正在识别框选区域..."), [&plan, type, location, image, marks] {
                    plan = planFramedRegions(image.get(), type, location, marks);
                });
            if (!self)
                return;
            planning_ = false;
            // Without a current page (the create tool offers none then), or
            // with the pages or the page changed since the frame was drawn,
            // nothing is made or written.
            if (!planned || generation != modelGeneration_ || page != current_ || !currentElements())
                return;
            if (plan.refusal != FramingPlan::Accepted) {
                showToast(dialogParent(), plan.message(), kPagesToastMs);
                return;
            }
            appendPlannedRegions(plan.regions);
        },
        Qt::QueuedConnection);
}

// ---- queries -----------------------------------------------------------------------

bool SchemaEditWidget::hasKaohaoBiaoshi() const
{
    const QStandardItem *elements = currentElements();
    for (int r = 0; elements && r < elements->rowCount(); ++r) {
        const int type = cell(elements, r, M::ObjectType);
        if (type == M::Tiantu || type == M::Tiaoma)
            return true;
    }
    return false;
}

bool SchemaEditWidget::isKaohaoBiaoshiTiaoma() const
{
    const QStandardItem *elements = currentElements();
    for (int r = 0; elements && r < elements->rowCount(); ++r) {
        const int type = cell(elements, r, M::ObjectType);
        if (type == M::Tiantu || type == M::Tiaoma)
            return type == M::Tiaoma;
    }
    return false;
}

bool SchemaEditWidget::hasQueKao() const
{
    const QStandardItem *elements = currentElements();
    for (int r = 0; elements && r < elements->rowCount(); ++r)
        if (cell(elements, r, M::ObjectType) == M::Quekao)
            return true;
    return false;
}

bool SchemaEditWidget::hasObjectiveQuestions() const
{
    return anyLeaf(*model_, [](const QStandardItem *p, int r) { return cell(p, r, M::QuestionObjective) == 0; });
}

bool SchemaEditWidget::hasSubjectiveQuestions() const
{
    return anyLeaf(*model_, [](const QStandardItem *p, int r) { return cell(p, r, M::QuestionObjective) == 1; });
}

bool SchemaEditWidget::hasOptionalQuestions() const
{
    return anyLeaf(*model_, [](const QStandardItem *p, int r) { return cell(p, r, M::QuestionIsOption) == 1; });
}

// The template editor and the platform server: the question structure of the
// exam subject, and the saved template (download, save, delete). Every request
// runs on a worker thread while the editor waits behind an overlay that keeps
// the user's input away; the window keeps painting and its timers keep
// running. A reply is applied only when the editor still lives and its
// template was not replaced meanwhile.
#include "SchemaEditWidget.h"

#include "AsynWorker.h"
#include "Korvane.h"
#include "MyMessageBox.h"
#include "ServerCall.h"
#include "ToastTip.h"

#include "DQGlobalVariableMgr.h"

#include <QJsonDocument>
#include <QPointer>

namespace {

using M = SchemaModel;

constexpr int kServerToastMs = 3000;
const char kTemplatePath[] = "/korvane-api/template/";
const char kPaperPath[] = "/korvane-api/korvane/paper/";
const char kImportStepPath[] = "/korvane/schemapage/schemaeditorpage";
const char kOutdatedStructCode[] = "TEMPLATE-10004";

QString loginAccount()
{
    QString account;
    DQGlobalVariableMgr::GetInstance()->GetLoginNorVelID(account);
    return account;
}

// The items that open every query of the editor.
Corriden::QueryItems accountItems()
{
    return {{QStringLiteral("norvelID"), loginAccount()},
            {QStringLiteral("platform"), QStringLiteral("PC")},
            {QStringLiteral("version"), installedVersion()}};
}

QString failedRequestText() { return QObject::tr("请求失败,请稍后再试!"); }

} // namespace

ServerReply SchemaEditWidget::callServer(const std::function<ServerReply()> &request)
{
    ServerReply reply;
    AsynWorker::runBehindOverlay(this, tr("请稍候..."), [&reply, request] { reply = request(); });
    return reply;
}

void SchemaEditWidget::downloadPaperStruct()
{
    const QString path = QLatin1String(kPaperPath) + QString::number(examSubjectId_);
    Corriden::QueryItems items = accountItems();
    items.append({QStringLiteral("selectionCreater"), loginAccount()});

    QPointer<SchemaEditWidget> self(this);
    // The structure belongs to the exam subject, not to the pages: pages
    // replaced meanwhile keep it; only another subject's reply is dropped.
    const qint64 subject = examSubjectId_;
    const ServerReply reply = callServer([path, items] { return getFromServer(path, items); });
    if (!self || subject != examSubjectId_)
        return;
    if (!reply.statusIsBool) {
        MyMessageBox::showMessage(dialogParent(), failedRequestText(), QString());
        return;
    }
    if (!reply.ok) {
        MyMessageBox::showMessage(dialogParent(), reply.object.value(QStringLiteral("errmsg")).toString(), QString());
        return;
    }
    model_->setPaperStruct(reply.object.value(QStringLiteral("result")).toObject());
    emit paperStructChanged();
}

bool SchemaEditWidget::downloadSchema()
{
    const QString path = QLatin1String(kTemplatePath) + QString::number(examSubjectId_);
    Corriden::QueryItems items = accountItems();
    items.append({QStringLiteral("examSubjectID"), QString::number(examSubjectId_)});

    QPointer<SchemaEditWidget> self(this);
    const quint64 generation = modelGeneration_;
    const ServerReply reply = callServer([path, items] { return getFromServer(path, items); });
    if (!self || generation != modelGeneration_)
        return false;
    if (!reply.statusIsBool) {
        MyMessageBox::showMessage(dialogParent(), failedRequestText(), QString());
        return false;
    }
    if (!reply.ok) {
        MyMessageBox::showMessage(dialogParent(), reply.object.value(QStringLiteral("errmsg")).toString(), QString());
        return false;
    }
    // A text that is not one of our templates would empty the pages: it is
    // refused before anything is replaced.
    const QString json =
        reply.object.value(QStringLiteral("result")).toObject().value(QStringLiteral("clientJson")).toString();
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject()
        || doc.object().value(QStringLiteral("schema_type")).toString() != QLatin1String("thirdcardschema")) {
        MyMessageBox::showMessage(dialogParent(), failedRequestText(), QString());
        return false;
    }
    fromSchemaJson(json);
    return true;
}

bool SchemaEditWidget::saveSchema()
{
    // A template with a page whose images cannot be had is not sent.
    const QString missing = missingImagesMessage();
    if (!missing.isEmpty()) {
        showToast(dialogParent(), missing, kServerToastMs);
        return false;
    }
    QString message;
    if (checkSchema(message) != 0) {
        showToast(dialogParent(), message, kServerToastMs);
        return false;
    }
    const QStandardItem *digest = model_->rootCell(M::RootStructMd5);
    const QString structMd5 = digest ? digest->data(Qt::EditRole).toString() : QString();
    const QString json = toSchemaJson();

    Corriden::QueryItems items = accountItems();
    items.append({QStringLiteral("clientJson"), json});
    items.append({QStringLiteral("examSubjectID"), QString::number(examSubjectId_)});
    items.append({QStringLiteral("pagecount"), QString::number(surfaceCount())});
    items.append({QStringLiteral("struct_md5"), structMd5});
    const QString path = QLatin1String(kTemplatePath) + QString::number(examSubjectId_);

    QPointer<SchemaEditWidget> self(this);
    const ServerReply reply = callServer([path, items] { return postFormToServer(path, items); });
    if (!self)
        return false;
    if (!reply.statusIsBool) {
        showToast(dialogParent(), tr("保存失败!"), kServerToastMs);
        return false;
    }
    if (reply.ok) {
        remembered_ = json;
        emit schemaSaveSuccessed();
        return true;
    }
    const QString errmsg = reply.object.value(QStringLiteral("errmsg")).toString();
    if (reply.object.value(QStringLiteral("errcode")).toString() == QLatin1String(kOutdatedStructCode)) {
        // The question structure changed on the server: back to the import step.
        MyMessageBox::showMessage(dialogParent(), errmsg, QString());
        if (self)
            if (Korvane *main = Korvane::instance())
                main->navigate(QLatin1String(kImportStepPath),
                               {QStringLiteral("schemaimport"), examId_, examSubjectId_});
        return false;
    }
    showToast(dialogParent(), errmsg, kServerToastMs);
    return false;
}

bool SchemaEditWidget::deleteSchema()
{
    const QString path = QLatin1String(kTemplatePath) + QString::number(examSubjectId_);
    const Corriden::QueryItems items = accountItems();
    QPointer<SchemaEditWidget> self(this);
    const ServerReply reply = callServer([path, items] { return deleteFromServer(path, items); });
    if (!self)
        return false;
    if (!reply.statusIsBool) {
        MyMessageBox::showMessage(dialogParent(), failedRequestText(), QString());
        return false;
    }
    if (reply.ok) {
        showToast(dialogParent(), tr("删除成功!"), kServerToastMs);
        return true;
    }
    MyMessageBox::showMessage(dialogParent(), reply.object.value(QStringLiteral("errmsg")).toString(), QString());
    return false;
}

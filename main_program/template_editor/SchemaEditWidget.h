#pragma once

#include "SchemaModel.h"
#include "SchemaObjectChangeNotifier.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPersistentModelIndex>
#include <QSharedPointer>
#include <QString>
#include <QVector>

// One objective question position of an objective region and its page.
struct ObjectiveSurfaceRelation
{
    int omrGroupId = 0; // objectId + 100000000 x position, wrapped to 32 bits
    int mcsn = 0;
    int surface = 0;
};

// Subjective questions that must be marked together, and their pages.
struct SubjectiveSurfaceGroup
{
    int groupNo = 0;
    QVector<int> mcsns;        // in the order the questions joined
    QVector<int> virtualMcsns; // ascending
    QVector<int> surfaces;     // in the order of the group's areas
};

struct SurfaceRelations
{
    QVector<ObjectiveSurfaceRelation> objective; // ascending omrGroupId
    QVector<SubjectiveSurfaceGroup> subjective;  // ascending groupNo

    QJsonArray objectiveJson() const;
    QJsonArray subjectiveJson() const;
};

// A page image that a template read from the server still needs:
// kind 1 the working image, kind 2 the deskewed image before quarter turns.
struct SchemaImageRequest
{
    QString surfaceId;
    int kind = 0;
    QString objectName;

    bool operator==(const SchemaImageRequest &o) const
    {
        return surfaceId == o.surfaceId && kind == o.kind && objectName == o.objectName;
    }
};

// The template editor over its model: the completeness check, the template
// JSON writer and reader, the unsaved-change test and the surface relations.
// The canvas, its scene and its workers build on this.
class SchemaEditWidget : public QObject
{
    Q_OBJECT

public:
    explicit SchemaEditWidget(QObject *parent = nullptr);

    QSharedPointer<SchemaModel> schemaModel() const { return model_; }
    QSharedPointer<SchemaObjectChangeNotifier> changeNotifier() const { return notifier_; }

    // The region just created whose attribute dialog has not been accepted
    // yet (cell 0 of its row), invalid when there is none. While one is
    // pending, the mouse tools neither frame nor select on the page.
    void setPendingObject(const QModelIndex &index) { pending_ = index; }
    QModelIndex pendingObject() const { return pending_; }
    bool isCreatingObject() const { return pending_.isValid(); }

    // 0 when the template is complete; otherwise the code of the first failed
    // test, with its message assigned to `message` (left alone on 0).
    int checkSchema(QString &message) const;

    // The template JSON of the model: compact, keys sorted, integers only;
    // the relation arrays only when the check passes.
    QString toSchemaJson() const;

    // Replaces every page of the model by those of the document, remembers
    // the text for isSchemaChanged and marks the template as downloaded.
    // Emits schemaImageRequested twice per page (kinds 1 and 2); the same
    // requests are returned.
    QVector<SchemaImageRequest> fromSchemaJson(const QString &json);

    // The written text differs from the remembered one.
    bool isSchemaChanged() const;

    // The text last saved (after a save) or "" (after pages were imported).
    void setRememberedSchemaJson(const QString &json) { remembered_ = json; }
    QString rememberedSchemaJson() const { return remembered_; }
    bool isSchemaFromServer() const { return fromServer_; }

    // Relations of a complete template, from the document being written
    // (its "questions" and "surfaces").
    static SurfaceRelations buildSurfaceRelations(const QJsonObject &root);

signals:
    void schemaImageRequested(const QString &surfaceId, int kind, const QString &objectName);

private:
    QSharedPointer<SchemaModel> model_;
    QSharedPointer<SchemaObjectChangeNotifier> notifier_;
    QString remembered_;
    bool fromServer_ = false;
    QPersistentModelIndex pending_;
};

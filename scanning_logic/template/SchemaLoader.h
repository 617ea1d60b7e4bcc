#pragma once

#include "PellmorExport.h"
#include "template/SchemaBase.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSharedPointer>

#include <mutex>

namespace pm {

class ExamDao;

// The template loader of one exam subject.
class PELLMOR_EXPORT SchemaLoader
{
public:
    virtual ~SchemaLoader() = default;
    // The exam's template: the cached one, else freshly loaded; empty when
    // none could be loaded.
    virtual QSharedPointer<const SchemaBase> schema() = 0;
};

// Reads the template JSON ("markCardInfo"), "schema_version" and
// "studentIDType" from the exam database's baseinfo and keeps the result
// until the next reload. A template whose "schema_type" is "thirdcardschema"
// is of another layout: it is converted into the pages of the engine for such
// cards, with their page images fetched from the object storage. Any other
// text gives an own-card template (no text at all: an empty one). Text that
// is not a JSON object, and a template of another layout that cannot be
// converted (a page image that cannot be fetched or is damaged), are a
// failed load: it is logged, loadFailed is emitted, nothing is cached and
// schema()/reload() return an empty pointer, so the next schema() tries again.
class PELLMOR_EXPORT DefaultSchemaLoader : public QObject, public SchemaLoader
{
    Q_OBJECT
public:
    DefaultSchemaLoader();
    ~DefaultSchemaLoader() override;

    void setExamDao(QSharedPointer<ExamDao> dao);

    QSharedPointer<const SchemaBase> schema() override;

    // Converts a template of another layout (the template editor's JSON) into
    // the template's pages, question index and object-id maps. False when the
    // text is not a JSON object, its "schema_type" is not "thirdcardschema"
    // or a page image could not be fetched.
    static bool ParseThirdCardSchema(const QString &json, const QSharedPointer<ThirdCardSchema> &schema);
    // True when the text is a JSON object whose "schema_type" is "thirdcardschema".
    static bool isThirdCardTemplate(const QString &json);
    // Builds the question index of a template of another layout from its root
    // object into empty maps.
    static void parseThirdCardQuestions(const QJsonObject &root,
                                        QMap<int, QSharedPointer<ThirdCardQuestion>> &questions,
                                        QMap<int, QSharedPointer<ThirdCardVirtualQuestion>> &virtualQuestions,
                                        QMap<int, QSharedPointer<ThirdCardSurface>> &surfaces,
                                        QMap<qint64, QSharedPointer<ThirdCardObjectiveItem>> &objectiveItems,
                                        QMap<int, QSharedPointer<ThirdCardSubjectiveArea>> &subjectiveAreas,
                                        QMap<int, QSharedPointer<ThirdCardOptionalArea>> &optionalAreas,
                                        QMap<int, QSharedPointer<ThirdCardAnswerGroup>> &answerGroups);
    // Resolution (dots per inch) of the common paper size nearest to a page
    // of width x height pixels.
    static int estimateDpi(int width, int height);
    // Address of a page image: the object storage's base address
    // ("App/ObjectStorage") joined with the object name.
    static QString pageImageUrl(const QString &objectName);

public slots:
    virtual QSharedPointer<const SchemaBase> reload();

signals:
    // The stored template could not be loaded (the message says why).
    void loadFailed(const QString &message);

private:
    QSharedPointer<ExamDao> m_dao;
    std::mutex m_mutex; // guards the cached pointer: schema and reload may run on different threads
    QSharedPointer<const SchemaBase> m_cached;
};

} // namespace pm

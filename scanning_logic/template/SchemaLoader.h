#pragma once

#include "PellmorExport.h"
#include "template/SchemaBase.h"

#include <QMutex>
#include <QObject>
#include <QSharedPointer>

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
// (with a "surfaces" array) is of another layout; any other text gives an
// own-card template.
class PELLMOR_EXPORT DefaultSchemaLoader : public QObject, public SchemaLoader
{
    Q_OBJECT
public:
    DefaultSchemaLoader();
    ~DefaultSchemaLoader() override;

    void setExamDao(QSharedPointer<ExamDao> dao);

    QSharedPointer<const SchemaBase> schema() override;

public slots:
    virtual QSharedPointer<const SchemaBase> reload();

private:
    QSharedPointer<ExamDao> m_dao;
    QMutex m_mutex; // guards the cached pointer: schema and reload may run on different threads
    QSharedPointer<const SchemaBase> m_cached;
};

} // namespace pm

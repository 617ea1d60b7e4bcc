#include "template/SchemaLoader.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

namespace pm {

DefaultSchemaLoader::DefaultSchemaLoader() = default;
DefaultSchemaLoader::~DefaultSchemaLoader() = default;

void DefaultSchemaLoader::setExamDao(QSharedPointer<ExamDao> dao)
{
    QMutexLocker lock(&m_mutex);
    m_dao = std::move(dao);
}

QSharedPointer<const SchemaBase> DefaultSchemaLoader::schema()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_cached)
            return m_cached;
    }
    return reload();
}

QSharedPointer<const SchemaBase> DefaultSchemaLoader::reload()
{
    QSharedPointer<ExamDao> dao;
    {
        QMutexLocker lock(&m_mutex);
        dao = m_dao;
    }
    QString json, version, idType;
    if (dao) {
        ::pm::DBHelper helper(dao, "defaultschemaloader", __LINE__);
        const QSqlDatabase db = helper.database();
        dao->findBaseInfoByKey(db, QStringLiteral("markCardInfo"), json);
        dao->findBaseInfoByKey(db, QStringLiteral("schema_version"), version);
        dao->findBaseInfoByKey(db, QStringLiteral("studentIDType"), idType);
    }
    qDebug().noquote() << QStringLiteral("加载模板开始,模板json:") + json;

    QSharedPointer<SchemaBase> loaded;
    const QJsonObject root = QJsonDocument::fromJson(json.toUtf8()).object();
    if (root.value(QStringLiteral("schema_type")).toString() == QLatin1String("thirdcardschema") &&
        root.value(QStringLiteral("surfaces")).isArray()) {
        loaded = QSharedPointer<ThirdCardSchema>::create();
        loaded->pageCount = root.value(QStringLiteral("surfaces")).toArray().size();
        qDebug().noquote() << QStringLiteral("加载模板完成,模板为三方题卡,页数:") << loaded->pageCount;
    } else {
        loaded = QSharedPointer<NorvelSchema>::create();
        loaded->pageCount = root.value(QStringLiteral("oneSurfaceInfo")).toArray().size();
        qDebug().noquote() << QStringLiteral("加载模板完成,模板为自建题卡,页数:") << loaded->pageCount;
    }
    loaded->templateJson = json;
    loaded->schema_version = version;
    loaded->studentIDType = idType;

    QMutexLocker lock(&m_mutex);
    m_cached = loaded;
    return m_cached;
}

} // namespace pm

#include "template/SchemaLoader.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "template/QLNJsonHelper.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace pm {

DefaultSchemaLoader::DefaultSchemaLoader() = default;
DefaultSchemaLoader::~DefaultSchemaLoader() = default;

void DefaultSchemaLoader::setExamDao(QSharedPointer<ExamDao> dao)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dao = std::move(dao);
}

QSharedPointer<const SchemaBase> DefaultSchemaLoader::schema()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cached)
            return m_cached;
    }
    return reload();
}

QSharedPointer<const SchemaBase> DefaultSchemaLoader::reload()
{
    QSharedPointer<ExamDao> dao;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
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

    // A template that cannot be read is a failed load, never an empty
    // own-card template: that would be kept and every page of the exam would
    // fail as unreadable. Nothing is cached, so the next request tries again.
    auto fail = [this](const QString &message) {
        qWarning().noquote() << message;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cached.reset();
        }
        emit loadFailed(message);
        return QSharedPointer<const SchemaBase>();
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parseError);
    if (!json.trimmed().isEmpty() && (parseError.error != QJsonParseError::NoError || !document.isObject()))
        return fail(QStringLiteral("模板加载失败:模板json无法解析(%1)").arg(parseError.errorString()));

    QSharedPointer<SchemaBase> loaded;
    if (document.object().value(QLatin1String("schema_type")).toString() == QLatin1String("thirdcardschema")) {
        auto third = QSharedPointer<ThirdCardSchema>::create();
        if (!ParseThirdCardSchema(json, third))
            return fail(QStringLiteral("模板加载失败:三方题卡的模板图片无法获取"));
        third->pageCount = static_cast<int>(third->pages.size());
        qDebug().noquote() << QStringLiteral("加载模板完成,模板为三方题卡,页数:") << third->pageCount;
        loaded = third;
    } else {
        auto norvel = QSharedPointer<NorvelSchema>::create();
        QLNJsonHelper().JsonToMarkCardStruct(json, norvel->card);
        norvel->pageCount = static_cast<int>(norvel->card.surfaces.size());
        qDebug().noquote() << QStringLiteral("加载模板完成,模板为自建题卡,页数:") << norvel->pageCount;
        loaded = norvel;
    }
    loaded->templateJson = json;
    loaded->schema_version = version;
    loaded->studentIDType = idType;

    std::lock_guard<std::mutex> lock(m_mutex);
    m_cached = loaded;
    return m_cached;
}

} // namespace pm

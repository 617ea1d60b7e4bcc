/*
 * Loads one exam's card template from the exam database, keeps it, and hands the same shared
 * instance to callers on different threads. A request for the template checks what is held and the
 * retry delay, takes m_loadMutex, then reaches load(), which reads the stored text, builds a
 * template and either publishes it or records a failure. m_mutex covers only short accesses to the
 * shared fields and is taken inside m_loadMutex, never the other way round. It is not recursive,
 * so helpers that lock it, such as mustNotWait(), are called with it free.
 */
#include "template/SchemaLoader.h"

#include "db/DBHelper.h"
#include "db/ExamDao.h"
#include "template/QLNJsonHelper.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>

namespace pm {

// A held template decides alone; the loader's error is looked at only when there is none. A null
// loader reads as not loaded yet.
QString templateProblem(const QSharedPointer<const SchemaBase> &schema, const SchemaLoader *loader)
{
    if (schema)
        return schema->pageCount > 0 ? QString() : QStringLiteral("题卡信息没有页面");
    const QString why = loader ? loader->lastError() : QString();
    return why.isEmpty() ? QStringLiteral("题卡信息尚未加载完成，请稍后再试")
                         : QStringLiteral("题卡信息加载失败(%1)").arg(why);
}

DefaultSchemaLoader::DefaultSchemaLoader() = default;
DefaultSchemaLoader::~DefaultSchemaLoader() = default;

void DefaultSchemaLoader::setExamDao(QSharedPointer<ExamDao> dao)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dao = std::move(dao);
}

void DefaultSchemaLoader::setNoWaitThread(QThread *thread)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_noWaitThread = thread;
}

void DefaultSchemaLoader::setRetryDelays(int firstMs, int longestMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firstRetryMs = firstMs < 1 ? kFirstRetryMs : firstMs;
    // A longest delay of 1 or more is raised to the first delay when smaller: (50, 20) gives 50
    // for both.
    m_longestRetryMs = longestMs < 1 ? kLongestRetryMs : std::max(longestMs, m_firstRetryMs);
}

QString DefaultSchemaLoader::lastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

void DefaultSchemaLoader::retryNow()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the waiting ends; m_retryDelayMs stays, so if the next load fails as well the delay
    // goes on doubling instead of starting again.
    m_retryAt = std::chrono::steady_clock::now();
}

bool DefaultSchemaLoader::retryPending() const
{
    return m_retryDelayMs > 0 && std::chrono::steady_clock::now() < m_retryAt;
}

bool DefaultSchemaLoader::mustNotWait() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_noWaitThread && QThread::currentThread() == m_noWaitThread;
}

QSharedPointer<const SchemaBase> DefaultSchemaLoader::schema()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cached)
            return m_cached;
        if (retryPending())
            return {};
    }
    const bool noWait = mustNotWait();
    // A load running on another thread is waited for, except here.
    std::unique_lock<std::mutex> loading(m_loadMutex, std::defer_lock);
    if (noWait) {
        if (!loading.try_lock())
            return {};
    } else {
        loading.lock();
    }
    {
        // Asked again because another thread may have finished a load during the wait. Without
        // this, threads queued behind one failed load would each repeat it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cached)
            return m_cached;
        if (retryPending())
            return {};
    }
    return load(noWait ? Downloads::NotHere : Downloads::Allowed);
}

QSharedPointer<const SchemaBase> DefaultSchemaLoader::reload()
{
    if (mustNotWait()) {
        loadLater();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cached;
    }
    std::lock_guard<std::mutex> loading(m_loadMutex);
    return load(Downloads::Allowed);
}

void DefaultSchemaLoader::ensureLoaded()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cached || retryPending())
            return;
    }
    schema();
}

void DefaultSchemaLoader::loadLater()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // On the no-wait thread itself nothing can load a template of
        // another layout; the loader's move to its own thread loads it.
        if (m_loadQueued || thread() == m_noWaitThread)
            return;
        m_loadQueued = true;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Cleared before the load starts, so a request made during it queues another one,
                // which reads whatever is stored by then.
                m_loadQueued = false;
            }
            if (mustNotWait())
                return;
            std::lock_guard<std::mutex> loading(m_loadMutex);
            load(Downloads::Allowed);
        },
        Qt::QueuedConnection);
}

DefaultSchemaLoader::Stored DefaultSchemaLoader::readStored()
{
    QSharedPointer<ExamDao> dao;
    {
        // The pointer is copied so that the queries run without m_mutex and do not block readers
        // of the held template. With no dao the texts stay empty.
        std::lock_guard<std::mutex> lock(m_mutex);
        dao = m_dao;
    }
    Stored stored;
    if (dao) {
        ::pm::DBHelper helper(dao, "defaultschemaloader", __LINE__);
        const QSqlDatabase db = helper.database();
        dao->findBaseInfoByKey(db, QStringLiteral("markCardInfo"), stored.json);
        dao->findBaseInfoByKey(db, QStringLiteral("schema_version"), stored.version);
        dao->findBaseInfoByKey(db, QStringLiteral("studentIDType"), stored.idType);
    }
    return stored;
}

QSharedPointer<const SchemaBase> DefaultSchemaLoader::failed(const QString &message)
{
    // A template that cannot be read is a failed load, never an empty
    // own-card template: that would be kept and every page of the exam would
    // fail as unreadable. Nothing is held; a later request tries again once
    // the retry delay has passed.
    qWarning().noquote() << message;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cached.reset();
        m_error = message;
        // With the defaults, repeated failures wait 2000, 4000, 8000, 16000, 32000 and then 60000
        // ms, since 64000 is above the limit.
        m_retryDelayMs = m_retryDelayMs > 0 ? std::min(2 * m_retryDelayMs, m_longestRetryMs) : m_firstRetryMs;
        m_retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_retryDelayMs);
    }
    // Emitted with m_mutex free, so a directly connected slot can call lastError(). m_loadMutex is
    // still held further up the call chain, so such a slot must not start a load itself.
    emit loadFailed(message);
    return {};
}

QSharedPointer<const SchemaBase> DefaultSchemaLoader::load(Downloads downloads)
{
    const Stored stored = readStored();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(stored.json.toUtf8(), &parseError);
    const bool thirdCard =
        document.object().value(QLatin1String("schema_type")).toString() == QLatin1String("thirdcardschema");
    // The page images of a template of another layout may have to be
    // fetched: that is done where waiting is allowed.
    if (thirdCard && downloads == Downloads::NotHere) {
        loadLater();
        return {};
    }
    qDebug().noquote() << QStringLiteral("加载模板开始,模板json:") + stored.json;

    if (!stored.json.trimmed().isEmpty() && (parseError.error != QJsonParseError::NoError || !document.isObject()))
        return failed(QStringLiteral("模板加载失败:模板json无法解析(%1)").arg(parseError.errorString()));

    QSharedPointer<SchemaBase> loaded;
    if (thirdCard) {
        auto third = QSharedPointer<ThirdCardSchema>::create();
        QString why;
        if (!ParseThirdCardSchema(stored.json, third, &why))
            return failed(QStringLiteral("模板加载失败:%1").arg(why));
        third->pageCount = static_cast<int>(third->pages.size());
        qDebug().noquote() << QStringLiteral("加载模板完成,模板为三方题卡,页数:") << third->pageCount;
        loaded = third;
    } else {
        auto norvel = QSharedPointer<NorvelSchema>::create();
        // The result can go unused: malformed text was refused above, so only blank text fails
        // here, and that leaves card in its initial state.
        QLNJsonHelper().JsonToMarkCardStruct(stored.json, norvel->card);
        norvel->pageCount = static_cast<int>(norvel->card.surfaces.size());
        qDebug().noquote() << QStringLiteral("加载模板完成,模板为自建题卡,页数:") << norvel->pageCount;
        loaded = norvel;
    }
    // Everything is filled in before the template is published, since readers use it without a
    // lock from then on.
    loaded->templateJson = stored.json;
    loaded->schema_version = stored.version;
    loaded->studentIDType = stored.idType;

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cached = loaded;
        m_error.clear();
        m_retryDelayMs = 0;
    }
    emit schemaLoaded();
    return loaded;
}

} // namespace pm

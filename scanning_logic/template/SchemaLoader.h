#pragma once

#include "PellmorExport.h"
#include "template/SchemaBase.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSharedPointer>

#include <chrono>
#include <mutex>

class QThread;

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
    // Why the last load failed; empty when none failed.
    virtual QString lastError() const { return QString(); }
    // The next schema() tries a load at once, whatever waits after failures.
    virtual void retryNow() {}
};

// Empty when a template can regroup papers (it has pages); otherwise, for
// the user, why not: no pages, a failed load (with the loader's reason), or
// a load not done yet.
PELLMOR_EXPORT QString templateProblem(const QSharedPointer<const SchemaBase> &schema, const SchemaLoader *loader);

// Reads the template JSON ("markCardInfo"), "schema_version" and
// "studentIDType" from the exam database's baseinfo and keeps the result
// until the next reload. A template whose "schema_type" is "thirdcardschema"
// is of another layout: it is converted into the pages of the engine for such
// cards, with their page images fetched from the object storage. Any other
// text gives an own-card template (no text at all: an empty one). Text that
// is not a JSON object, and a template of another layout that cannot be
// converted (a page or region of a size no card has, a page image that
// cannot be fetched, is damaged or is beyond the image limits of scanned
// pages), are a failed load: it is logged, loadFailed is emitted with the
// reason and nothing is cached.
//
// A new template is built beside the one held and handed over whole once it
// is ready (schemaLoaded); readers meanwhile keep getting the one held. One
// load runs at a time. After a failed load schema() answers empty at once
// until a retry delay has passed (2 s, doubling up to a minute), so that a
// run's pages do not each wait for the same failing downloads; reload() and
// retryNow() try again at once.
//
// The thread given to setNoWaitThread (the program's GUI thread) never waits
// on a download: there schema() converts an own-card template itself but
// leaves a template of another layout to the loader's own thread (answering
// empty until it is ready), and never waits for a load running elsewhere.
class PELLMOR_EXPORT DefaultSchemaLoader : public QObject, public SchemaLoader
{
    Q_OBJECT
public:
    DefaultSchemaLoader();
    ~DefaultSchemaLoader() override;

    void setExamDao(QSharedPointer<ExamDao> dao);

    QSharedPointer<const SchemaBase> schema() override;

    // Why the last load failed; empty while a template is held.
    QString lastError() const override;
    // The next schema() loads at once, whatever the retry delay.
    void retryNow() override;
    // Callers on this thread never wait on a download (see above).
    void setNoWaitThread(QThread *thread);
    // The retry delays after failed loads (tests shorten them); values
    // below 1 restore the defaults.
    void setRetryDelays(int firstMs, int longestMs);
    static constexpr int kFirstRetryMs = 2000;
    static constexpr int kLongestRetryMs = 60000;

    // Converts a template of another layout (the template editor's JSON) into
    // the template's pages, question index and object-id maps. False when the
    // text is not a JSON object, its "schema_type" is not "thirdcardschema",
    // a page or region has a size no card has (negative, or beyond the
    // bounds of platform/os/CardLimits.h) or a page image could not be
    // fetched or is beyond the image limits (why then says which and why).
    // Sizes are checked before the page's image is fetched.
    static bool ParseThirdCardSchema(const QString &json, const QSharedPointer<ThirdCardSchema> &schema,
                                     QString *why = nullptr);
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
    // Loads the stored template now; on the no-wait thread the load is
    // handed to the loader's own thread and the template held is answered.
    virtual QSharedPointer<const SchemaBase> reload();
    // Loads on the calling thread unless a template is held.
    void ensureLoaded();

signals:
    // The stored template could not be loaded (the message says why).
    void loadFailed(const QString &message);
    // A newly loaded template is held.
    void schemaLoaded();

private:
    enum class Downloads { Allowed, NotHere };
    struct Stored
    {
        QString json, version, idType;
    };
    bool mustNotWait() const;
    Stored readStored();
    // Builds a template from the stored text and hands it over (or records
    // the failure). With Downloads::NotHere a template of another layout is
    // not built: the load goes to the loader's thread and empty is answered.
    QSharedPointer<const SchemaBase> load(Downloads downloads);
    QSharedPointer<const SchemaBase> failed(const QString &message);
    void loadLater();
    bool retryPending() const; // m_mutex held

    QSharedPointer<ExamDao> m_dao;
    mutable std::mutex m_mutex; // guards everything below: schema and reload run on different threads
    QSharedPointer<const SchemaBase> m_cached;
    QString m_error;
    std::chrono::steady_clock::time_point m_retryAt;
    int m_retryDelayMs = 0; // 0: no failure since the last template
    int m_firstRetryMs = kFirstRetryMs;
    int m_longestRetryMs = kLongestRetryMs;
    QThread *m_noWaitThread = nullptr;
    bool m_loadQueued = false;
    std::mutex m_loadMutex; // one load at a time
};

} // namespace pm

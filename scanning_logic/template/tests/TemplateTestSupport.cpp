/*
 * Sets up a local server with object storage and exam routes, a redirected cache directory and an
 * exam database, and offers helpers that draw pages, read a rendered sheet and flatten option
 * boxes. The constructor builds the environment step by step and records success in a flag, which
 * a test has to check through ok() before it uses the database. Stored objects are files below the
 * server's data directory, and the launch context is pointed at that server. The destructor stops
 * the server and puts the cache variable back. The free functions at the end share no state with
 * the environment.
 */
#include "TemplateTestSupport.h"

#include "ObjectStorage.h"

#include "DQLaunchContext.h"
#include "MarkingCardAnalyzeEngine.h"
#include "db/DBHelper.h"
#include "owncard/OwnCardSheets.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QSaveFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace templatetest {

TemplateEnv::TemplateEnv()
{
    // Keeps a proxy configured on the machine from catching the requests meant for the local
    // server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Whether the variable existed is kept apart from its value, so that the destructor can tell
    // an unset variable from an empty one and unset it again.
    m_hadCacheHome = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    m_oldCacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
    m_server = std::make_unique<standin::StandInServer>(
        standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), m_serverData.path()});
    standin::ObjectStorage::install(*m_server);
    m_routes = std::make_unique<standin::ExamRoutes>(*m_server);
    // An early return leaves m_ok false and m_dao null. The base URL is read only after a
    // successful start, and the handlers are installed before it.
    if (!m_server->start(0))
        return;
    DQLaunchContext::GetInstance()->SetObjectStorage(m_server->baseUrl() + QStringLiteral("/storage"));
    DQLaunchContext::GetInstance()->SetNorVelServer(m_server->baseUrl());
    m_dao = QSharedPointer<pm::ExamDao>::create();
    m_ok = m_dao->open(m_examDir.filePath(QStringLiteral("exam.db")));
}

TemplateEnv::~TemplateEnv()
{
    m_server->stop();
    if (m_hadCacheHome)
        qputenv("XDG_CACHE_HOME", m_oldCacheHome);
    else
        qunsetenv("XDG_CACHE_HOME");
}

void TemplateEnv::storeObject(const QString &name, const QByteArray &bytes)
{
    const QString path = standin::ObjectStorage::filePath(m_serverData.path(), name);
    // Object names may hold directories, as in img/p1.png, and QSaveFile does not create missing
    // parents.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(bytes);
        out.commit();
    }
}

int TemplateEnv::objectRequests(const QString &name) const
{
    // The prefix has to match the /storage path that the constructor gives to SetObjectStorage.
    return m_server->countRequests(QStringLiteral("/storage/") + name);
}

void TemplateEnv::setBaseInfo(const QString &markCardInfo, const QString &version, const QString &idType)
{
    pm::DBHelper helper(m_dao, __FILE__, __LINE__);
    const QSqlDatabase db = helper.database();
    const QList<QPair<QString, QString>> rows = {
        {QStringLiteral("markCardInfo"), markCardInfo},
        {QStringLiteral("schema_version"), version},
        {QStringLiteral("studentIDType"), idType}};
    for (const auto &row : rows) {
        QString old;
        // A key that already has a value is updated and any other is inserted, because b_key is
        // the primary key of baseinfo and a second insert would fail. A repeated call therefore
        // replaces the three values.
        if (m_dao->findBaseInfoByKey(db, row.first, old) && !old.isNull())
            m_dao->updateBaseInfo(db, row.first, row.second);
        else
            m_dao->insertBaseInfo(db, row.first, row.second);
    }
}

// The generator is seeded from the argument alone, so the same size and seed give the same bytes
// again. The conversion test relies on this when it compares a loaded image with a freshly drawn
// one.
QByteArray pagePng(int width, int height, int seed)
{
    cv::Mat page(height, width, CV_8UC1, cv::Scalar(255));
    cv::rectangle(page, cv::Rect(10, 10, width - 20, height - 20), cv::Scalar(30), 3);
    cv::RNG rng(static_cast<uint64>(seed));
    for (int i = 0; i < 6; ++i) {
        // uniform() excludes its upper bound, and the max() calls keep that bound above the lower
        // one on small pages. Width 160 gives box widths 10 to 39; width 30 would give 30 / 4 = 7,
        // which is raised to 11 and yields 10.
        const int w = rng.uniform(10, std::max(11, width / 4)), h = rng.uniform(10, std::max(11, height / 4));
        cv::rectangle(page, cv::Rect(rng.uniform(20, std::max(21, width - w - 20)), rng.uniform(20, std::max(21, height - h - 20)), w, h),
                      cv::Scalar(rng.uniform(0, 120)), cv::FILLED);
    }
    std::vector<uchar> png;
    cv::imencode(".png", page, png);
    // This constructor copies the bytes, so the result outlives the local vector.
    return QByteArray(reinterpret_cast<const char *>(png.data()), int(png.size()));
}

// The card that draws the sheet and the card that reads it are separate arguments, so a sheet can
// be read with a template converted from elsewhere. The picture passes through a JPEG file,
// because Analyze takes a path; the temporary directory vanishes on return.
QLNSurfaceParseResult readFilledSheet(const QLNFMarkCardStruct &drawn, const tallmark::test::owncard::CardTruth &truth,
                                      const QLNFMarkCardStruct &card)
{
    using namespace tallmark::test::owncard;
    SheetRequest request;
    request.filler = false;
    request.distortion.rotationDeg = 0.2;
    request.distortion.noiseSigma = 2.0;
    request.draw = [&](cv::Mat &upright, double s0) { drawFilledSurface(drawn, truth, 0, upright, s0); };
    const Sheet sheet = renderSheet(drawn, request);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sheet.jpg"));
    cv::imwrite(path.toStdString(), sheet.image, {cv::IMWRITE_JPEG_QUALITY, 92});
    QLNSurfaceParseResult result;
    MarkingCardAnalyzeEngine().Analyze(path, 4, card, dir.path(), 0, result);
    return result;
}

std::vector<std::array<int, 5>> optionBoxesOfPages(const std::vector<marlet::schema::SchemaPage> &pages)
{
    namespace ms = marlet::schema;
    std::vector<std::array<int, 5>> out;
    const auto add = [&](int num, const ms::SchemaObject &o) {
        // Coordinates are cut to whole pixels, not rounded: 10.9 becomes 10.
        out.push_back({num, int(o.x), int(o.y), int(o.width), int(o.height)});
    };
    for (const ms::SchemaPage &page : pages)
        for (const auto &element : page.elements) {
            if (const auto *e = dynamic_cast<const ms::SchemaObjective *>(element.get()))
                for (const auto &g : e->groups)
                    for (const auto &o : g.options)
                        add(page.surface_num, o);
            if (const auto *e = dynamic_cast<const ms::SchemaOmrExamNumber *>(element.get()))
                for (const auto &g : e->groups)
                    for (const auto &o : g.options)
                        add(page.surface_num, o);
            // Optional elements hold their options directly, without groups, hence one loop less.
            // Elements of other kinds match none of the three casts and add nothing.
            if (const auto *e = dynamic_cast<const ms::SchemaOptional *>(element.get()))
                for (const auto &o : e->options)
                    add(page.surface_num, o);
        }
    // Arrays compare entry by entry, so the order is surface, then x, then y, whatever order the
    // elements had on the page. {1, 50, 700, ...} comes before {1, 80, 500, ...}.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace templatetest

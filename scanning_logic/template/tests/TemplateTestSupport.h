#pragma once

// A stand-in server with object storage and scriptable exam endpoints, a
// private image cache and an exam database, for the template loading tests.

#include "ExamRoutes.h"
#include "StandInServer.h"

#include "db/ExamDao.h"

#include "QLNSurfaceParseResult.h"
#include "owncard/FilledCard.h"
#include "schema/SchemaRecords.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <vector>

namespace templatetest {

class TemplateEnv
{
public:
    TemplateEnv();
    ~TemplateEnv();

    bool ok() const { return m_ok; }
    standin::StandInServer &server() { return *m_server; }
    standin::ExamRoutes &routes() { return *m_routes; }
    QString dataDir() const { return m_serverData.path(); }
    QString cacheDir() const { return m_cache.path(); }

    void storeObject(const QString &name, const QByteArray &bytes);
    // GET requests the object storage got for one object.
    int objectRequests(const QString &name) const;

    // The exam database of the loader, with its baseinfo rows.
    QSharedPointer<pm::ExamDao> dao() const { return m_dao; }
    void setBaseInfo(const QString &markCardInfo, const QString &version = QStringLiteral("1"),
                     const QString &idType = QStringLiteral("2"));

private:
    bool m_ok = false;
    QByteArray m_oldCacheHome;
    bool m_hadCacheHome = false;
    QTemporaryDir m_serverData;
    QTemporaryDir m_cache;
    QTemporaryDir m_examDir;
    std::unique_ptr<standin::StandInServer> m_server;
    std::unique_ptr<standin::ExamRoutes> m_routes;
    QSharedPointer<pm::ExamDao> m_dao;
};

// A drawn PNG page of width x height: a frame, a few boxes placed by seed.
QByteArray pagePng(int width, int height, int seed = 1);

// Draws the first surface of a filled own card as a lightly turned, noisy
// scan and reads it with the own-card engine on the given template.
QLNSurfaceParseResult readFilledSheet(const QLNFMarkCardStruct &drawn, const tallmark::test::owncard::CardTruth &truth,
                                      const QLNFMarkCardStruct &card);

// Every option of the option elements (exam number, objective, optional) in
// the engine's page records: surface number, x, y, width, height, sorted.
std::vector<std::array<int, 5>> optionBoxesOfPages(const std::vector<marlet::schema::SchemaPage> &pages);

} // namespace templatetest

/*
 * Gives each test a server of its own, signed with the default key, so request counts start afresh
 * and nothing carries over from one test to the next.
 */
#pragma once

#include "DQLaunchContext.h"
#include "StandInServer.h"

#include <QNetworkProxy>

#include <gtest/gtest.h>

#include <memory>

// Starts the stand-in server in-process on a free loopback port.
class ServerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An application-wide proxy could otherwise come between the requests and the loopback
        // server.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        server = std::make_unique<standin::StandInServer>(
            standin::StandInServer::Options{QString::fromLatin1(DQLaunchContext::defaultSignKey()), QString()});
        standin::installTransportTestRoutes(*server);
        ASSERT_TRUE(server->start(0));
    }
    void TearDown() override { server.reset(); }

    QString url(const QString &pathAndQuery) const { return server->baseUrl() + pathAndQuery; }

    std::unique_ptr<standin::StandInServer> server;
};

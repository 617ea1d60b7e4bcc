#pragma once

#include "StandInServer.h"

namespace standin {

// Object storage of the stand-in server: PUT <prefix><object name> stores the
// body, GET <prefix><object name> returns it. Objects are files under
// <data folder>/storage. Names are percent-decoded and must be relative paths
// of plain segments (no "", "." or ".." segment, no "\"); anything else is
// answered 400 and nothing is written.
class ObjectStorage
{
public:
    static constexpr const char *kDefaultPrefix = "/storage/";

    // Registers the routes. Without a data folder every request is answered 500.
    static void install(StandInServer &server, const QString &prefix = QString::fromLatin1(kDefaultPrefix));

    // The file that holds an object of the server's store (empty for an unsafe name).
    static QString filePath(const QString &dataDir, const QString &objectName);
    static bool isSafeName(const QString &objectName);
};

} // namespace standin

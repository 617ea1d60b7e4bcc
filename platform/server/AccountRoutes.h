#pragma once

#include "StandInServer.h"

#include <memory>

namespace standin {

// A demo account of the stand-in server.
struct DemoAccount
{
    QString account;   // typed at the login
    QString password;
    QString username;  // the login id the server hands back; logs in as well
    QString name;      // display name
    bool hasAvatar = false;
    int todayPaperCount = 0;
    int dayCount = -1; // -1: the member is left out of the statistics
    int totalPaperCount = 0;
};

// "demo" / "demo123" (with avatar and full statistics) and "plain" /
// "a&b+c%d=1" (no avatar, no "dayCount").
const QList<DemoAccount> &demoAccounts();

// Login, version check and home statistics of the platform server, with a
// scriptable answer for the version check and the login.
class AccountRoutes
{
public:
    // Redirect: the package address answers 302 (to the package); Empty: a
    // 200 without a body.
    enum class VersionAnswer { Same, Newer, Older, Fail, NotJson, NotHttp, Redirect, Empty };
    enum class LoginAnswer { Normal, NotJson, StatusText };

    static constexpr const char *kLoginPath = "/korvane-api/korvane/login";
    static constexpr const char *kVersionPath = "/korvane-api/korvane/version";
    static constexpr const char *kScannerInfoPath = "/korvane-api/korvane/scannerInfo";
    static constexpr const char *kAvatarPrefix = "/avatar/";

    // The version reply names the package object "packages/Ravelin <version>.7z"
    // of the object storage and gives its "md5" (of the stored object) and
    // "signature" (the text of the object beside it, "<name>.sig"), each left
    // out when there is none.
    //
    // Registers the routes and the control routes
    //   GET /test/version-answer?answer=same|newer|older|fail|not-json|not-http|redirect|empty
    //       [&version=X][&md5=M][&signature=S]   (md5, signature: given instead of the package's)
    //   GET /test/login-answer?answer=normal|not-json|status-text
    explicit AccountRoutes(StandInServer &server);
    ~AccountRoutes();

    // version: the version to offer (empty: derived from the client's own).
    void setVersionAnswer(VersionAnswer answer, const QString &version = QString());
    // Digests sent in place of the package's own (empty: the package's).
    void setPackageDigests(const QString &md5, const QString &signature);
    // The object name of the package of a version.
    static QString packageObject(const QString &version);
    void setLoginAnswer(LoginAnswer answer);
    // A paper the account (its login id, the "username") uploaded: the home
    // statistics count it today and in total.
    void recordUploadedPaper(const QString &loginId);

    // The avatar picture (PNG) every account with an avatar gets.
    static QByteArray avatarPng();

    struct State;

private:
    std::shared_ptr<State> d;
};

// Installs the routes for the life of the program (the server program's use).
void installAccountRoutes(StandInServer &server);

} // namespace standin

#pragma once

#include "DunmoreExport.h"

#include <QString>

// A store of secrets kept outside every settings file.
class DUNMORE_EXPORT SecretStore
{
public:
    virtual ~SecretStore();
    // False when no store is reachable or the write failed.
    virtual bool write(const QString &account, const QString &secret) = 0;
    // False when nothing is stored or no store is reachable.
    virtual bool read(const QString &account, QString &secret) = 0;
    virtual void remove(const QString &account) = 0;
};

// The desktop keyring (Secret Service or KWallet through QtKeychain). Never
// falls back to a plain-text file.
class DUNMORE_EXPORT KeyringSecretStore : public SecretStore
{
public:
    explicit KeyringSecretStore(const QString &service);
    bool write(const QString &account, const QString &secret) override;
    bool read(const QString &account, QString &secret) override;
    void remove(const QString &account) override;

private:
    QString m_service;
};

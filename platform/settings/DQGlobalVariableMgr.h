#pragma once

#include "DunmoreExport.h"

#include <QString>

// The identity of the user logged in to this run of the program.
class DUNMORE_EXPORT DQGlobalVariableMgr
{
public:
    static DQGlobalVariableMgr *GetInstance();

    void SetLoginNorVelID(const QString &id);
    void GetLoginNorVelID(QString &out);

    DQGlobalVariableMgr(const DQGlobalVariableMgr &) = delete;
    DQGlobalVariableMgr &operator=(const DQGlobalVariableMgr &) = delete;

private:
    DQGlobalVariableMgr() = default;
};

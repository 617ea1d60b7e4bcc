#pragma once

#include "DunmoreExport.h"

#include <QString>

#include <memory>

class SecretStore;

// The stored settings of the client: server address and version from
// "Application.ini" in the program folder, the login, folder and print
// settings from the per-user settings file, the remembered password from the
// desktop keyring. Getters leave their argument untouched when nothing was
// stored; setters write the value to its file before they return, so it is
// kept across runs even when the program is killed. SaveModifyConfig writes
// whatever could not be written then and keeps the remembered password.
// All operations are safe from any thread.
class DUNMORE_EXPORT DQLaunchContext
{
public:
    static DQLaunchContext *GetInstance();
    static void DeleteInstance();

    bool InitializeLanuchContext();
    void SaveModifyConfig();

    void GetNorVelServer(QString &out);
    void SetNorVelServer(const QString &value);
    void GetVersion(QString &out);
    void SetVersion(const QString &value);
    // Key of the request signature, shared with the server.
    void GetSignKey(QString &out);
    // Base address of the object storage that the uploader writes to
    // ("App/ObjectStorage"); objects are stored at base + "/" + object name.
    void GetObjectStorage(QString &out);
    void SetObjectStorage(const QString &value);
    // How long one run of the uploader may take before it is killed
    // ("App/UploaderTimeoutMs", default 300000 ms; values below 1 give the default).
    void GetUploaderTimeoutMs(int &out);
    void SetUploaderTimeoutMs(int value);
    static constexpr int kDefaultUploaderTimeoutMs = 300000;
    // Limits of the page images taken in: the largest page in pixels
    // ("App/ImageMaxPixels"), the largest file in MiB ("App/ImageMaxFileMB")
    // and the shortest side of a page in pixels ("App/ImageMinSide"). A value
    // that is missing, not a number or below 1 leaves the argument as it
    // was (the caller's default).
    void GetImageMaxPixels(qint64 &out);
    void SetImageMaxPixels(qint64 value);
    void GetImageMaxFileMB(qint64 &out);
    void SetImageMaxFileMB(qint64 value);
    void GetImageMinSide(int &out);
    void SetImageMinSide(int value);
    // Base address of the time service asked for the current time
    // ("App/TimeServer"); the server address when none is set.
    void GetTimeServer(QString &out);
    void SetTimeServer(const QString &value);

    void GetRemember(bool &out);
    void SetRemember(bool value);
    void GetAutoLogin(bool &out);
    void SetAutoLogin(bool value);
    void GetLoginNorVelID(QString &out);
    void SetLoginNorVelID(const QString &value);
    void GetPassword(QString &out);
    void SetPassword(const QString &value);

    void GetWorkPath(QString &out);
    void SetWorkPath(const QString &value);
    void GetExportPath(QString &out);
    void SetExportPath(const QString &value);

    void GetPrinterName(QString &out);
    void SetPrinterName(const QString &value);
    void GetLabelType(int &out);
    void SetLabelType(const int &value);
    void GetLeftMargin(double &out);
    void SetLeftMargin(const double &value);
    void GetTopMargin(double &out);
    void SetTopMargin(const double &value);
    void GetHorSpace(double &out);
    void SetHorSpace(const double &value);
    void GetVerSpace(double &out);
    void SetVerSpace(const double &value);
    void GetCountPerStudent(int &out);
    void SetCountPerStudent(const int &value);
    void GetPrintOrderType(int &out);
    void SetPrintOrderType(const int &value);
    void GetPageStudentType(int &out);
    void SetPageStudentType(const int &value);

    // The scanner settings chosen per device: a JSON object, one member per
    // device name, each the choice given to the scan daemon.
    void GetScannerChoices(QString &out);
    void SetScannerChoices(const QString &value);

    // Where the remembered password goes; the desktop keyring by default.
    // Tests put an in-memory store here.
    void setSecretStore(std::shared_ptr<SecretStore> store);

    static const char *defaultSignKey();

    DQLaunchContext(const DQLaunchContext &) = delete;
    DQLaunchContext &operator=(const DQLaunchContext &) = delete;

private:
    DQLaunchContext();
    ~DQLaunchContext();

    struct Private;
    std::unique_ptr<Private> d;
};

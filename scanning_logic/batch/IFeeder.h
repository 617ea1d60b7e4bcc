#pragma once

#include "PellmorExport.h"
#include "batch/Service.h"

#include <QString>

namespace pm {

// An image source of a scan batch: once started it delivers page images one
// by one as files (imgReady) and announces the end of its run (stoped).
// Kinds: 1 folder, 2 scanner, 3 own-card wrapper.
class PELLMOR_EXPORT IFeeder : public Service
{
    Q_OBJECT
public:
    IFeeder();
    ~IFeeder() override;

signals:
    void imgReady(int sheetNo, QString img_path);

public slots:
    virtual void setWorkDir(QString workDir) = 0;
    virtual int type() = 0;
};

// What a feeder may ask of the run that recognises its images: how many it
// has finished, so that it can hold back while too many wait.
class PELLMOR_EXPORT PraseService
{
public:
    virtual ~PraseService();
    virtual int processedCount() = 0;
};

} // namespace pm

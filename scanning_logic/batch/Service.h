#pragma once

#include "PellmorExport.h"

#include <QObject>

namespace pm {

// Base of the startable services (engines, feeders, upload workers). Holds no
// state: each subclass keeps its own flags and emits stoped() itself once it
// has come to rest.
class PELLMOR_EXPORT Service : public QObject
{
    Q_OBJECT
public:
    explicit Service(QObject *parent = nullptr);
    ~Service() override;

    virtual bool isRunning() = 0;

signals:
    void started();
    void stoped();

public slots:
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace pm

#pragma once

#include "PellmorExport.h"
#include "batch/SurfaceData.h"

#include <QObject>
#include <QRunnable>
#include <QSharedPointer>

namespace pm {

class IParser;
class SurfaceSequenceTracker;

// Recognises one surface on a pool thread: asks the tracker for the likely
// surface number and direction, runs the parser, records the outcome in the
// tracker and announces the end with oneParseCompleted, whatever happened.
class PELLMOR_EXPORT ParseTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    ParseTask(QSharedPointer<SurfaceSequenceTracker> tracker, QSharedPointer<IParser> parser,
              const QSharedPointer<SurfaceData> &surface);
    ~ParseTask() override;

    void run() override;

signals:
    void oneParseCompleted();

private:
    void parse();

    QSharedPointer<IParser> m_parser;
    QSharedPointer<SurfaceData> m_surface;
    QSharedPointer<SurfaceSequenceTracker> m_tracker;
};

} // namespace pm

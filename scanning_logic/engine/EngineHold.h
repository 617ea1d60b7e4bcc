/*
 * Keeps a shared reference to an engine, so the engine lives at least until another is set or this
 * object goes.
 */
#pragma once

#include "PellmorExport.h"

#include <QSharedPointer>

namespace pm {

class Engine;

// Holds the owning workspace engine.
class PELLMOR_EXPORT EngineHold
{
public:
    EngineHold() = default;
    virtual ~EngineHold();

    QSharedPointer<Engine> engine() const { return m_engine; }
    void setEngine(QSharedPointer<Engine> engine);

private:
    QSharedPointer<Engine> m_engine;
};

} // namespace pm

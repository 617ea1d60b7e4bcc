/*
 * Takes the shared pointer by value and moves it into place.
 */
#include "engine/EngineHold.h"

#include "engine/Engine.h"

namespace pm {

EngineHold::~EngineHold() = default;

void EngineHold::setEngine(QSharedPointer<Engine> engine) { m_engine = std::move(engine); }

} // namespace pm

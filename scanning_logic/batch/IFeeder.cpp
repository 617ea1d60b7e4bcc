/*
 * Defines both interfaces' destructors out of line, so PraseService's vtable is emitted here.
 */
#include "batch/IFeeder.h"

namespace pm {

IFeeder::IFeeder() = default;
IFeeder::~IFeeder() = default;
PraseService::~PraseService() = default;

} // namespace pm

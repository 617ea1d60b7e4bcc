#pragma once

// Registers the engine pointers and QVector<int> under the names the queued
// connections of the scan pages use.
void registerScanMetaTypes();

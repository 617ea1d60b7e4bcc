#pragma once

// Symbols of the own-card engine library are hidden unless marked with this.
#define QUILLON_EXPORT __attribute__((visibility("default")))

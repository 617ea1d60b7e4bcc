/*
 * Marks a symbol as visible outside the shared library.
 */
#pragma once

#define MARLET_EXPORT __attribute__((visibility("default")))

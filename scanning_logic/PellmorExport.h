/*
 * Marks symbols to stay visible outside a shared library.
 */
#pragma once

#define PELLMOR_EXPORT __attribute__((visibility("default")))

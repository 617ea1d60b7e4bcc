/*
 * Keeps marked symbols visible outside a library built with hidden visibility.
 */
#pragma once

#define BASKEL_EXPORT __attribute__((visibility("default")))

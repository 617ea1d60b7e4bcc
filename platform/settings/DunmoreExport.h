/*
 * Keeps marked classes visible to code outside their shared library.
 */
#pragma once

#define DUNMORE_EXPORT __attribute__((visibility("default")))

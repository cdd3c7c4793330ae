#pragma once
// ZELKUTIL_EXPORT marks the utility library's public symbols; all else is hidden.
#define ZELKUTIL_EXPORT __attribute__((visibility("default")))

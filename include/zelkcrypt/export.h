#pragma once
// ZELK_EXPORT marks every exported class, function and data member of
// libzelkcrypt; everything else is hidden.
#define ZELK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZELK_EXTERN_C extern "C"
#else
#define ZELK_EXTERN_C
#endif

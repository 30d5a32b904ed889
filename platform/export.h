#pragma once

// Calling convention and visibility of a library's exported C functions:
// stdcall with undecorated names on 32-bit Windows (the link drops the @n),
// the platform default elsewhere.
#if defined(_WIN32)
#define PLAT_EXPORT extern "C" __declspec(dllexport)
#define PLAT_CALL __stdcall
#else
#define PLAT_EXPORT extern "C" __attribute__((visibility("default")))
#define PLAT_CALL
#endif

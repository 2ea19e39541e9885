// Stand-in for the macOS header, for scripts/check-portability: on macOS it
// brings the locale objects and the *_l functions; glibc declares the ones
// we use (newlocale, towlower_l, towupper_l) in <locale.h> and <wctype.h>.
#pragma once
#include <locale.h>
#include <wctype.h>

#pragma once

// xcb's keyboard extension, whose header names a field "explicit", which C++ reserves: included
// here only, with the name changed for the while.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#ifdef __clang__
#pragma clang diagnostic pop
#endif

/* SPDX-License-Identifier: LGPL-3.0-or-later */
// rapidjson.h: RapidJSON's Reader, for the code that reads the parameter
// text as JSON and for its tests.
//
// RapidJSON 1.1.0's internal stack adds to its null pointer on its first
// push (Stack::Reserve), which clang's pointer-overflow check stops at. The
// check is turned off for the functions of RapidJSON's headers alone; the
// code that includes them keeps it. The standard headers RapidJSON includes
// come first, so that the attribute reaches none of theirs. A Document
// (rapidjson/document.h, included after this) uses the same stack.
#ifndef MV_RAPIDJSON_H
#define MV_RAPIDJSON_H

#include <cassert>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <endian.h>
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/reader.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif  // MV_RAPIDJSON_H

/* SPDX-License-Identifier: LGPL-3.0-or-later */
// glib_memory.h: ownership of memory from GLib's allocator.
#ifndef MV_GLIB_MEMORY_H
#define MV_GLIB_MEMORY_H

#include <glib.h>

#include <memory>

namespace mv {

struct GFreeDeleter {
  void operator()(void *p) const noexcept { g_free(p); }
};

// An array from g_new / g_malloc, released with g_free.
template <class T>
using GArray = std::unique_ptr<T[], GFreeDeleter>;

}  // namespace mv

#endif  // MV_GLIB_MEMORY_H

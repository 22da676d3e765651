// SPDX-License-Identifier: LGPL-3.0-or-later
// sanitizer_options.cpp: defaults for the sanitizers in test processes that
// run GEGL (linked into them only in sanitized builds).
//
// LeakSanitizer of this toolchain crashes while it scans the dynamic TLS of
// plug-ins that gegl_exit has unloaded, so TLS is not scanned (that can only
// add reports, never hide one). What GEGL, babl and the loader leave behind
// at exit is listed in lsan.supp; matching those stacks needs the slow
// unwinder, because GEGL and GLib are built without frame pointers.
#ifndef MORVANE_LSAN_SUPPRESSIONS
#error "MORVANE_LSAN_SUPPRESSIONS must name the leak suppression file"
#endif

extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

extern "C" __attribute__((visibility("default"))) const char *__lsan_default_options() {
  return "use_tls=0:suppressions=" MORVANE_LSAN_SUPPRESSIONS;
}

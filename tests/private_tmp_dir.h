/* SPDX-License-Identifier: LGPL-3.0-or-later */
// private_tmp_dir.h: a temporary directory of the test process's own.
//
// Linking private_tmp_dir.cpp creates it during static initialisation,
// before main and before GLib first asks for the temporary directory
// (g_get_tmp_dir keeps its first answer), and makes it TMPDIR. It is removed
// with its contents when the process ends. Vertex files written and read by
// the tests land there.
#ifndef MORVANE_TESTS_PRIVATE_TMP_DIR_H
#define MORVANE_TESTS_PRIVATE_TMP_DIR_H

#include <string>

namespace mvtest {

// The process's own temporary directory (what g_get_tmp_dir returns).
const std::string &private_tmp_dir();

}  // namespace mvtest

#endif  // MORVANE_TESTS_PRIVATE_TMP_DIR_H

# SPDX-License-Identifier: LGPL-3.0-or-later
# Install-time part of MorvaneInstall.cmake (run by cmake --install): finds
# the plug-in folder, copies the module there and writes morvane.pc.
# GEGL's per-user folder is g_get_user_data_dir()/gegl-0.4/plug-ins; GLib
# takes XDG_DATA_HOME when it is set and not empty, else ~/.local/share.
if(MORVANE_INSTALL_SYSTEM)
  set(mv_moduledir "${MV_PLUGINSDIR}")
elseif(NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
  set(mv_moduledir "$ENV{XDG_DATA_HOME}/gegl-0.4/plug-ins")
elseif(NOT "$ENV{HOME}" STREQUAL "")
  set(mv_moduledir "$ENV{HOME}/.local/share/gegl-0.4/plug-ins")
else()
  message(FATAL_ERROR "morvane: neither XDG_DATA_HOME nor HOME is set, so there is no "
                      "per-user plug-in folder; configure with -DMORVANE_INSTALL_SYSTEM=ON")
endif()

file(INSTALL DESTINATION "${mv_moduledir}" TYPE MODULE FILES "${MV_MODULE_FILE}")

if(IS_ABSOLUTE "${MV_INCLUDE_SUBDIR}")
  set(MV_INCLUDEDIR "${MV_INCLUDE_SUBDIR}")
else()
  set(MV_INCLUDEDIR "\${prefix}/${MV_INCLUDE_SUBDIR}")
endif()
set(MV_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(MV_MODULEDIR "${mv_moduledir}")
configure_file("${MV_PC_TEMPLATE}" "${MV_PC_WORK}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${MV_PKGCONFIG_SUBDIR}" TYPE FILE
     FILES "${MV_PC_WORK}")

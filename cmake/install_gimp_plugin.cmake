# SPDX-License-Identifier: LGPL-3.0-or-later
# Install-time part of GimpPluginInstall.cmake. GIMP 2.10's gimp_directory():
# GIMP2_DIRECTORY when set (relative to HOME unless absolute), else
# g_get_user_config_dir()/GIMP/2.10 (XDG_CONFIG_HOME when set and not empty,
# else ~/.config).
if(MORVANE_INSTALL_SYSTEM)
  set(mv_gimpdir "${MV_GIMP_LIBDIR}")
elseif(NOT "$ENV{GIMP2_DIRECTORY}" STREQUAL "")
  set(mv_gimpdir "$ENV{GIMP2_DIRECTORY}")
  if(NOT IS_ABSOLUTE "${mv_gimpdir}")
    set(mv_gimpdir "$ENV{HOME}/${mv_gimpdir}")
  endif()
elseif(NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
  set(mv_gimpdir "$ENV{XDG_CONFIG_HOME}/GIMP/2.10")
elseif(NOT "$ENV{HOME}" STREQUAL "")
  set(mv_gimpdir "$ENV{HOME}/.config/GIMP/2.10")
else()
  message(FATAL_ERROR "morvane: neither GIMP2_DIRECTORY, XDG_CONFIG_HOME nor HOME is set, so "
                      "there is no per-user GIMP folder; configure with -DMORVANE_INSTALL_SYSTEM=ON")
endif()

file(INSTALL DESTINATION "${mv_gimpdir}/plug-ins/${MV_PLUGIN_NAME}" TYPE PROGRAM
     FILES "${MV_PLUGIN_FILE}")

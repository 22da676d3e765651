# SPDX-License-Identifier: LGPL-3.0-or-later
# Install-time part of GimpPluginInstall.cmake. GIMP's gimp_directory():
# GIMP2_DIRECTORY (GIMP 2.10) or GIMP3_DIRECTORY (GIMP 3) when set (relative
# to HOME unless absolute), else g_get_user_config_dir()/GIMP/VERSION
# (XDG_CONFIG_HOME when set and not empty, else ~/.config).
if(MORVANE_INSTALL_SYSTEM)
  set(mv_gimpdir "${MV_GIMP_LIBDIR}")
elseif(NOT "$ENV{${MV_GIMP_DIR_VARIABLE}}" STREQUAL "")
  set(mv_gimpdir "$ENV{${MV_GIMP_DIR_VARIABLE}}")
  if(NOT IS_ABSOLUTE "${mv_gimpdir}")
    set(mv_gimpdir "$ENV{HOME}/${mv_gimpdir}")
  endif()
elseif(NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
  set(mv_gimpdir "$ENV{XDG_CONFIG_HOME}/GIMP/${MV_GIMP_VERSION}")
elseif(NOT "$ENV{HOME}" STREQUAL "")
  set(mv_gimpdir "$ENV{HOME}/.config/GIMP/${MV_GIMP_VERSION}")
else()
  message(FATAL_ERROR "morvane: neither ${MV_GIMP_DIR_VARIABLE}, XDG_CONFIG_HOME nor HOME is "
                      "set, so there is no per-user GIMP folder; configure with "
                      "-DMORVANE_INSTALL_SYSTEM=ON")
endif()

file(INSTALL DESTINATION "${mv_gimpdir}/plug-ins/${MV_PLUGIN_NAME}" TYPE PROGRAM
     FILES "${MV_PLUGIN_FILE}")

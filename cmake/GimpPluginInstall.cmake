# SPDX-License-Identifier: LGPL-3.0-or-later
# cmake --install: the GIMP plug-in goes where GIMP 2.10 looks for plug-ins,
# as gimptool-2.0 --install-bin (or --install-admin-bin) puts it:
#   default                      GIMP's per-user folder: $GIMP2_DIRECTORY, else
#                                $XDG_CONFIG_HOME/GIMP/2.10, else
#                                $HOME/.config/GIMP/2.10; then plug-ins/NAME/NAME
#   -DMORVANE_INSTALL_SYSTEM=ON  GIMP's own folder, gimplibdir/plug-ins/NAME/NAME
# The same option as the module's, read again at install time; DESTDIR applies.
install(CODE "
  set(MV_PLUGIN_FILE \"$<TARGET_FILE:${MORVANE_GIMP_PLUGIN}>\")
  set(MV_PLUGIN_NAME \"${MORVANE_GIMP_PLUGIN}\")
  set(MV_GIMP_LIBDIR \"${GIMP_LIBDIR}\")
  if(NOT DEFINED MORVANE_INSTALL_SYSTEM)
    set(MORVANE_INSTALL_SYSTEM ${MORVANE_INSTALL_SYSTEM})
  endif()
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_gimp_plugin.cmake\")
")

# SPDX-License-Identifier: LGPL-3.0-or-later
# cmake --install: a GIMP plug-in goes where its GIMP looks for plug-ins,
# as gimptool (--install-bin, or --install-admin-bin) puts it:
#   default                      GIMP's per-user folder: $GIMP2_DIRECTORY
#                                (GIMP 2.10) or $GIMP3_DIRECTORY (GIMP 3), else
#                                $XDG_CONFIG_HOME/GIMP/VERSION, else
#                                $HOME/.config/GIMP/VERSION; then plug-ins/NAME/NAME
#   -DMORVANE_INSTALL_SYSTEM=ON  GIMP's own folder, gimplibdir/plug-ins/NAME/NAME
# The same option as the module's, read again at install time; DESTDIR applies.
#   morvane_install_gimp_plugin(TARGET NAME VERSION DIRECTORY_VARIABLE LIBDIR)
function(morvane_install_gimp_plugin target name version dir_variable libdir)
  install(CODE "
    set(MV_PLUGIN_FILE \"$<TARGET_FILE:${target}>\")
    set(MV_PLUGIN_NAME \"${name}\")
    set(MV_GIMP_VERSION \"${version}\")
    set(MV_GIMP_DIR_VARIABLE \"${dir_variable}\")
    set(MV_GIMP_LIBDIR \"${libdir}\")
    if(NOT DEFINED MORVANE_INSTALL_SYSTEM)
      set(MORVANE_INSTALL_SYSTEM ${MORVANE_INSTALL_SYSTEM})
    endif()
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_gimp_plugin.cmake\")
  ")
endfunction()

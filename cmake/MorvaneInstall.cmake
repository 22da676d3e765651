# SPDX-License-Identifier: LGPL-3.0-or-later
# cmake --install: the module goes where GEGL looks for plug-ins, the public
# headers and morvane.pc under CMAKE_INSTALL_PREFIX.
#
# The module's folder is decided when installing, not when configuring:
#   default                      $XDG_DATA_HOME/gegl-0.4/plug-ins, or
#                                $HOME/.local/share/gegl-0.4/plug-ins when
#                                XDG_DATA_HOME is unset (GEGL's per-user folder)
#   -DMORVANE_INSTALL_SYSTEM=ON  GEGL's pluginsdir (pkg-config gegl-0.4)
# The option is read again at install time, so
#   cmake -DMORVANE_INSTALL_SYSTEM=ON -P build/cmake_install.cmake
# overrides the configured choice for one install. DESTDIR applies to both.
include(GNUInstallDirs)

option(MORVANE_INSTALL_SYSTEM
       "Install the module into GEGL's pluginsdir instead of the per-user plug-in folder" OFF)

set(MORVANE_INCLUDE_SUBDIR "${CMAKE_INSTALL_INCLUDEDIR}/morvane")
install(FILES ${PROJECT_SOURCE_DIR}/solver/arap_grid.h ${PROJECT_SOURCE_DIR}/operation/morvane.h
        DESTINATION ${MORVANE_INCLUDE_SUBDIR})

install(CODE "
  set(MV_MODULE_FILE \"$<TARGET_FILE:morvane>\")
  set(MV_PLUGINSDIR \"${GEGL_PLUGINSDIR}\")
  set(MV_INCLUDE_SUBDIR \"${MORVANE_INCLUDE_SUBDIR}\")
  set(MV_PKGCONFIG_SUBDIR \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  set(MV_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/morvane.pc.in\")
  set(MV_PC_WORK \"${PROJECT_BINARY_DIR}/morvane.pc\")
  set(MV_VERSION \"${PROJECT_VERSION}\")
  if(NOT DEFINED MORVANE_INSTALL_SYSTEM)
    set(MORVANE_INSTALL_SYSTEM ${MORVANE_INSTALL_SYSTEM})
  endif()
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_module.cmake\")
")

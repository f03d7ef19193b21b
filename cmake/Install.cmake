# What `cmake --install build [--prefix DIR]` puts in place: the program, its desktop
# entry, its icons in the hicolor sizes, its AppStream metainfo and the module its web
# processes load.
include(GNUInstallDirs)

pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(md_icongen cmake/icongen.cpp)
target_link_libraries(md_icongen PRIVATE PkgConfig::GDK_PIXBUF)

set(MELODRIFT_ICON_SIZES 16 24 32 48 64 128 256)
set(MELODRIFT_ICON_SOURCE ${CMAKE_SOURCE_DIR}/ui/public/logo.png)
set(MELODRIFT_ICONS)
foreach(size ${MELODRIFT_ICON_SIZES})
  set(out ${CMAKE_BINARY_DIR}/icons/${size}x${size}/melodrift.png)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND md_icongen ${MELODRIFT_ICON_SOURCE} ${size} ${out}
    DEPENDS md_icongen ${MELODRIFT_ICON_SOURCE}
    VERBATIM)
  list(APPEND MELODRIFT_ICONS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(melodrift_icons ALL DEPENDS ${MELODRIFT_ICONS})
install(FILES ${CMAKE_SOURCE_DIR}/ui/public/melodrift.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

install(TARGETS melodrift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS melodrift-web LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/melodrift/web-extensions)
# The entry starts the installed program by its full path, so a prefix off PATH works too;
# written when installing, as `--prefix` decides the path then.
install(CODE "
  set(MELODRIFT_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/melodrift\")
  configure_file(\"${CMAKE_SOURCE_DIR}/config/desktop/melodrift.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/install/melodrift.desktop\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/install/melodrift.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/config/desktop/melodrift.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME com.quillstonelabs.melodrift.metainfo.xml)

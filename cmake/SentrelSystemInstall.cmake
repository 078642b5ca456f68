# Install rules of a system package (SENTREL_SYSTEM_INSTALL=ON, as the Debian
# package builds it). The program keeps its own layout (sentrel, lib/, data/)
# in <prefix>/lib/sentrel, as the launcher finds its libraries and assets
# beside itself; the rest goes where desktops and package tools look:
#   bin/sentrel                                  -> ../lib/sentrel/sentrel
#   share/applications/com.brelm.sentrel.desktop
#   share/icons/hicolor/<n>x<n>/apps/com.brelm.sentrel.png
#   share/metainfo/com.brelm.sentrel.metainfo.xml
#   share/man/man1/sentrel.1
#   share/doc/sentrel/config.example.jsonc
# lib/sentrel/data/packaged marks the installation as the package manager's:
# the program then never downloads or swaps itself.

set(SENTREL_APP_ID com.brelm.sentrel)
set(SENTREL_HOMEPAGE "https://sentrel.brelm.com" CACHE STRING "Home page named by the metainfo")
set(pkgdir lib/sentrel)
# The release date of the metainfo: the package's changelog date when dpkg builds it.
string(TIMESTAMP SENTREL_RELEASE_DATE "%Y-%m-%d" UTC)

install(TARGETS sentrel RUNTIME DESTINATION ${pkgdir})
install(TARGETS sentrel_engine sentrel_app LIBRARY DESTINATION ${pkgdir}/lib)
foreach(plugin ${SENTREL_PLUGINS})
  install(TARGETS sentrel_${plugin}_plugin LIBRARY DESTINATION ${pkgdir}/lib)
endforeach()
install(DIRECTORY assets/ DESTINATION ${pkgdir}/data/assets)
install(FILES desktop/packaged DESTINATION ${pkgdir}/data)
# The updater stays with the program's layout, though a packaged installation
# never runs it (the package manager updates it).
install(PROGRAMS app/services/updater.sh DESTINATION ${pkgdir}/data)

# The command on the PATH: a relative link, so the tree can be staged anywhere.
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${pkgdir}/sentrel \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/sentrel\"
       SYMBOLIC)")

set(SENTREL_EXEC sentrel)
set(SENTREL_TRYEXEC sentrel)
set(SENTREL_ICON ${SENTREL_APP_ID})
configure_file(desktop/${SENTREL_APP_ID}.desktop.in
               ${CMAKE_BINARY_DIR}/system/${SENTREL_APP_ID}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/system/${SENTREL_APP_ID}.desktop DESTINATION share/applications)

foreach(size 16 24 32 48 64 128 256)
  install(FILES desktop/icons/sentrel-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${SENTREL_APP_ID}.png)
endforeach()
install(FILES assets/logo.png DESTINATION share/icons/hicolor/512x512/apps
        RENAME ${SENTREL_APP_ID}.png)

configure_file(desktop/${SENTREL_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/system/${SENTREL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/system/${SENTREL_APP_ID}.metainfo.xml DESTINATION share/metainfo)

install(FILES desktop/sentrel.1 DESTINATION share/man/man1)
install(FILES config.example.jsonc DESTINATION share/doc/sentrel)

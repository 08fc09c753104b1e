# Install rules and the Debian packages. Two components:
#   game   the game (bin/lingxu), its data in share/lingxu, the desktop entry and the icon
#   cloud  the back end (bin/lingxu-cloud), the pack tool (bin/lingxu-pack) and a systemd unit
# The installed game finds its data as bin/../share/lingxu, so any prefix works without --data.
include(GNUInstallDirs)

install(TARGETS lingxu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/shaders ${CMAKE_SOURCE_DIR}/assets
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lingxu COMPONENT game)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lingxu.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT game)
foreach(s ${LINGXU_ICON_SIZES})
  install(FILES ${CMAKE_BINARY_DIR}/icons/${s}x${s}/lingxu.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${s}x${s}/apps COMPONENT game)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lingxu COMPONENT game)

if(TARGET lingxu-cloud)
  install(TARGETS lingxu-cloud RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cloud)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/lingxu-pack DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cloud)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lingxu-cloud.service
          DESTINATION lib/systemd/system COMPONENT cloud)
  install(FILES ${CMAKE_SOURCE_DIR}/server/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lingxu-cloud
          COMPONENT cloud)
endif()

# ---- cpack: lingxu_<version>_<arch>.deb and lingxu-cloud_<version>_<arch>.deb ------------------
# Each description's first line is the package's synopsis.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lingxu)
set(CPACK_PACKAGE_VENDOR "LingXu")
set(CPACK_PACKAGE_CONTACT "LingXu developers <lingxu@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL game cloud)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME lingxu)
set(CPACK_DEBIAN_GAME_DESCRIPTION "翎墟 LingXu, a cultivation action game
A single-player 3D action and exploration game in the Chinese cultivation setting: walk, sprint,
triple-jump and fly a sword over a mountain sect at sunset, fight with three natal treasures and
break through four realms. The whole world is built in code at start-up.")
# Loaded at run time, so shlibdeps cannot see them: the GL/EGL driver (through libepoxy), the CJK
# font the interface is drawn in (found through fontconfig).
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "libgl1 | libegl1, libgl1-mesa-dri, fonts-noto-cjk")
set(CPACK_DEBIAN_GAME_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")

set(CPACK_DEBIAN_CLOUD_PACKAGE_NAME lingxu-cloud)
set(CPACK_DEBIAN_CLOUD_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CLOUD_DESCRIPTION "Cloud back end of the game LingXu
Serves the manifest that retunes the game and announces hot-fix packs, and the packs themselves.
Comes with lingxu-pack, which builds a pack, and a systemd unit (lingxu-cloud.service) that runs
it as an unprivileged user.")
# lingxu-pack is a shell script around zip and sha256sum.
set(CPACK_DEBIAN_CLOUD_PACKAGE_DEPENDS "zip, coreutils")
include(CPack)

# Installed layout and the Debian package.
#
#   bin/velmar                        the launcher, the command the menu runs
#   bin/velmar-update-yt-dlp          keeps the user's own yt-dlp current
#   lib/velmar/velmar                 the program, started by the launcher only
#   share/velmar/static/              the page
#   share/velmar/yt-dlp-signing-key.pgp  the pinned key yt-dlp's releases are signed with
#   share/applications, share/metainfo, share/icons/hicolor, share/man/man1,
#   share/doc/velmar                  what makes it a desktop application
#
# The launcher finds the program and the page relative to itself, so any
# prefix works: `cmake --install build --prefix DIR` as much as the package.

set(VELMAR_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VELMAR_ICON_SOURCE ${CMAKE_SOURCE_DIR}/static/icon.svg)
set(VELMAR_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(generated ${CMAKE_BINARY_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)
find_program(GPG gpg REQUIRED)

# yt-dlp's release signing key, checked against its pinned fingerprint on
# every build; the updater trusts nothing else.
set(VELMAR_YTDLP_KEY_FINGERPRINT "AC0C BBE6 848D 6A87 3464 AF4E 57CF 6593 3B5A 7581")
set(ytdlp_keyring ${generated}/yt-dlp-signing-key.pgp)
add_custom_command(OUTPUT ${ytdlp_keyring}
  COMMAND ${CMAKE_COMMAND} -DARMORED=${VELMAR_PACKAGING_DIR}/yt-dlp-signing-key.asc
          -DKEYRING=${ytdlp_keyring} "-DFINGERPRINT=${VELMAR_YTDLP_KEY_FINGERPRINT}" -DGPG=${GPG}
          -DSCRATCH=${generated}/gnupg-scratch -P ${VELMAR_PACKAGING_DIR}/yt-dlp-keyring.cmake
  DEPENDS ${VELMAR_PACKAGING_DIR}/yt-dlp-signing-key.asc ${VELMAR_PACKAGING_DIR}/yt-dlp-keyring.cmake
  VERBATIM)

set(icon_pngs)
foreach(size ${VELMAR_ICON_SIZES})
  set(png ${generated}/icons/${size}x${size}/velmar.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio
            --output=${png} ${VELMAR_ICON_SOURCE}
    DEPENDS ${VELMAR_ICON_SOURCE}
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian wants manual pages and changelogs compressed, reproducibly (-n).
set(compressed)
foreach(doc velmar.1 velmar-update-yt-dlp.1 changelog)
  add_custom_command(OUTPUT ${generated}/${doc}.gz
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${GZIP} ${VELMAR_PACKAGING_DIR}/${doc} ${generated}/${doc}.gz
    DEPENDS ${VELMAR_PACKAGING_DIR}/${doc}
    VERBATIM)
  list(APPEND compressed ${generated}/${doc}.gz)
endforeach()

add_custom_target(velmar_desktop_files ALL DEPENDS ${icon_pngs} ${compressed} ${ytdlp_keyring})

install(TARGETS velmar RUNTIME DESTINATION lib/velmar)
# In a folder beside the program, which loads it from there; a library, so
# not executable.
install(TARGETS velmar_window LIBRARY DESTINATION lib/velmar/modules
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(PROGRAMS ${VELMAR_PACKAGING_DIR}/velmar ${VELMAR_PACKAGING_DIR}/velmar-update-yt-dlp DESTINATION bin)
install(FILES ${ytdlp_keyring} DESTINATION share/velmar)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/static/ DESTINATION share/velmar/static)
install(FILES ${VELMAR_PACKAGING_DIR}/velmar.desktop DESTINATION share/applications)
install(FILES ${VELMAR_PACKAGING_DIR}/org.velmar.velmar.metainfo.xml DESTINATION share/metainfo)
install(FILES ${VELMAR_ICON_SOURCE} DESTINATION share/icons/hicolor/scalable/apps RENAME velmar.svg)
install(FILES ${generated}/velmar.1.gz ${generated}/velmar-update-yt-dlp.1.gz DESTINATION share/man/man1)
install(FILES ${generated}/changelog.gz ${VELMAR_PACKAGING_DIR}/copyright DESTINATION share/doc/velmar)

set(VELMAR_MAINTAINER "The Velmar developers <velmar@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Velmar developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download videos, playlists and music from the web")
set(CPACK_PACKAGE_DESCRIPTION
"Paste the link of a video or a whole playlist, pick a preset, and Velmar
fetches it with yt-dlp into the Velmar folder in your Videos folder, as MP3,
Ogg Vorbis or MP4, with cover pictures, metadata or sponsor segments cut out
if you like. Every download shows its progress live in Velmar's window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELMAR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(${VELMAR_PACKAGING_DIR}/relations.cmake)
list(JOIN VELMAR_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
list(JOIN VELMAR_DEB_RECOMMENDS ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

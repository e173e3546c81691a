# What the Debian package needs besides the shared libraries that CPack finds
# itself: install.cmake writes these into the package's Depends and Recommends,
# and scripts/deps.sh installs them before the tests install the package, so
# the two cannot disagree. One relation an element, as Debian writes it.
#
#   cmake -P packaging/relations.cmake   prints the package names, one a line
#                                        (the first of any alternatives)

# notify-send tells the user when a second launch cannot show the window;
# xdg-user-dir finds the Videos folder; xprop and xdotool raise a running window.
# The updater runs on python3 (as yt-dlp's zipapp does), checks signatures with
# gpgv and certificates against ca-certificates; Debian's yt-dlp stays the
# fallback until the first update. The deno it fetches for yt-dlp needs only
# glibc 2.27 or newer and libgcc-s1, which the program's own libraries already
# bring in, and it is unpacked with python3's standard library.
set(VELMAR_DEB_DEPENDS yt-dlp ffmpeg xdg-utils libnotify-bin python3 gpgv ca-certificates)
# python3-secretstorage lets yt-dlp read the cookies of Chromium-family
# browsers from the desktop keyring (GNOME and its kin) when a download asks
# for a browser's cookies. The window previews downloads through WebKit's
# GStreamer: gstreamer1.0-libav decodes H.264 and AAC, gstreamer1.0-plugins-good
# brings the MP4 and WebM demuxers and the VP9 decoder.
set(VELMAR_DEB_RECOMMENDS xdg-user-dirs xdotool x11-utils python3-secretstorage
    gstreamer1.0-libav gstreamer1.0-plugins-good)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(relation IN LISTS VELMAR_DEB_DEPENDS VELMAR_DEB_RECOMMENDS)
    string(REGEX REPLACE "[ (|].*" "" name "${relation}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${name}")
  endforeach()
endif()

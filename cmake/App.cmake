# The nadro-desk program and what a desktop needs to launch it.
#
# The build tree holds a runnable copy under app/ (scripts/run starts it):
#   app/bin/nadro-desk, the native SQLite module, libghostty-vt.so and
#   libtivra_ffi.so beside it,
#   app/share/applications/dev.nadro.Desk.desktop, app/share/metainfo/dev.nadro.Desk.metainfo.xml,
#   app/share/icons/hicolor/scalable/apps/dev.nadro.Desk.svg (the entry's icon)
# `cmake --install` puts the program in libexec/nadro-desk/ (with the
# libraries beside it), links bin/nadro-desk to it and installs both desktop
# files and the icon.
include(GNUInstallDirs)

set(NADRO_APP_DIR "${CMAKE_BINARY_DIR}/app")
add_executable(nadro-desk main.cpp)
target_link_libraries(nadro-desk PRIVATE internal_desk)
# WebKitGTK with its JavaScript engine and HTTP library, FFmpeg, and the
# speech and sound libraries open on their first use. WebKitGTK and FFmpeg
# with what only they need were three quarters of the dynamic loader's
# relocations at start and over half the libraries it mapped; the first frame
# needs neither. (The speech engine is still opened during start-up, when the
# read-aloud service asks whether it is available.)
include(${CMAKE_CURRENT_LIST_DIR}/LazyLoad.cmake)
nadro_lazy_load(nadro-desk LIBS
  libwebkit2gtk-4.1.so.0 libjavascriptcoregtk-4.1.so.0 libsoup-3.0.so.0
  libavformat.so.59 libavcodec.so.59 libavutil.so.57 libswscale.so.6
  libespeak-ng.so.1 libpulse.so.0 libmpg123.so.0 libsonic.so.0)
set_target_properties(nadro-desk PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${NADRO_APP_DIR}/bin")

# The SQLite module, the terminal emulator library and the roaming-link
# library are loaded at run time from the program's folder.
# Copied on every build of the program (not only when it relinks), so a
# rebuilt library never leaves a stale copy beside it.
add_custom_target(nadro_desk_libs
  COMMAND ${CMAKE_COMMAND} -E make_directory "${NADRO_APP_DIR}/bin"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Sqlitecore> $<TARGET_FILE:ghostty-vt>
          $<TARGET_FILE:tivra_ffi> "${NADRO_APP_DIR}/bin/"
  DEPENDS Sqlitecore ghostty-vt tivra_ffi
  VERBATIM)
add_dependencies(nadro-desk nadro_desk_libs)

string(TIMESTAMP NADRO_RELEASE_DATE "%Y-%m-%d" UTC)
set(_desktop "${NADRO_APP_DIR}/share/applications/dev.nadro.Desk.desktop")
set(_metainfo "${NADRO_APP_DIR}/share/metainfo/dev.nadro.Desk.metainfo.xml")
# The build tree's entry starts this build's program.
set(NADRO_DESKTOP_EXEC "${NADRO_APP_DIR}/bin/nadro-desk")
configure_file("${CMAKE_SOURCE_DIR}/share/applications/dev.nadro.Desk.desktop.in" "${_desktop}" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/share/metainfo/dev.nadro.Desk.metainfo.xml.in" "${_metainfo}" @ONLY)
set(_icon "share/icons/hicolor/scalable/apps/dev.nadro.Desk.svg")
configure_file("${CMAKE_SOURCE_DIR}/${_icon}" "${NADRO_APP_DIR}/${_icon}" COPYONLY)
# The installed entry starts the program by name, from PATH.
set(NADRO_DESKTOP_EXEC "nadro-desk")
configure_file("${CMAKE_SOURCE_DIR}/share/applications/dev.nadro.Desk.desktop.in"
               "${CMAKE_BINARY_DIR}/install/dev.nadro.Desk.desktop" @ONLY)

install(TARGETS nadro-desk RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/nadro-desk")
install(FILES $<TARGET_FILE:Sqlitecore> $<TARGET_FILE:ghostty-vt> $<TARGET_FILE:tivra_ffi>
        DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/nadro-desk")
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"../${CMAKE_INSTALL_LIBEXECDIR}/nadro-desk/nadro-desk\"
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nadro-desk\" SYMBOLIC)")
install(FILES "${CMAKE_BINARY_DIR}/install/dev.nadro.Desk.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_metainfo}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${CMAKE_SOURCE_DIR}/${_icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# The end-to-end tests start this build's program and check its files.
if(TARGET testing_e2e_peer_test)
  add_dependencies(testing_e2e_peer_test nadro-desk)
  target_compile_definitions(testing_e2e_peer_test PRIVATE NADRO_DESK_VERSION="${NADRO_DESK_VERSION}")
endif()
if(TARGET bench_app)
  add_dependencies(bench_app nadro-desk)
endif()

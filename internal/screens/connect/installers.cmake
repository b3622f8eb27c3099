# The build's install addresses end up in commands the user pastes into a
# shell, so only plain https addresses and an owner/name tap are taken; any
# other value stops the configuration. Also runs as a script:
#   cmake -DNADRO_INSTALL_SCRIPT_URL=... -DNADRO_HOMEBREW_TAP=... -DNADRO_TIVRA_INSTALL_URL=... -P installers.cmake
function(nadro_check_installers)
  set(_url_re "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/%-]*)?$")
  foreach(_v NADRO_INSTALL_SCRIPT_URL NADRO_TIVRA_INSTALL_URL)
    if(NOT "${${_v}}" STREQUAL "" AND NOT "${${_v}}" MATCHES "${_url_re}")
      message(FATAL_ERROR "${_v} must be a plain https address, not \"${${_v}}\"")
    endif()
  endforeach()
  if(NOT "${NADRO_HOMEBREW_TAP}" STREQUAL "" AND NOT "${NADRO_HOMEBREW_TAP}" MATCHES "^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "NADRO_HOMEBREW_TAP must be owner/name, not \"${NADRO_HOMEBREW_TAP}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  nadro_check_installers()
endif()

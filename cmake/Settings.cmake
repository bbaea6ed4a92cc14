# Reads settings/<profile>.env (KEY=value lines) into CMake variables of the same
# names and generates <build>/generated/quorlan/settings.h with them as constants.
# A value "@path" is replaced by the contents of that file (an absolute path,
# or one relative to the repository root), with surrounding whitespace removed.

set(QUORLAN_PROFILE "demo" CACHE STRING "Settings profile: settings/<profile>.env")
set(_settings_file "${CMAKE_SOURCE_DIR}/settings/${QUORLAN_PROFILE}.env")
if(NOT EXISTS "${_settings_file}")
  message(FATAL_ERROR "Settings profile '${QUORLAN_PROFILE}' not found: ${_settings_file}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_settings_file}")

set(QUORLAN_SETTING_KEYS
  QUORLAN_API_ORIGIN QUORLAN_WEBSITE_ORIGIN QUORLAN_UPDATE_PATH QUORLAN_UPDATE_PUBKEY
  QUORLAN_SENTRY_DSN QUORLAN_FLAGS_BASE QUORLAN_TRUSTED_CERT)
foreach(_key IN LISTS QUORLAN_SETTING_KEYS)
  set(${_key} "")
endforeach()

file(STRINGS "${_settings_file}" _lines)
foreach(_line IN LISTS _lines)
  string(STRIP "${_line}" _line)
  if(_line STREQUAL "" OR _line MATCHES "^#")
    continue()
  endif()
  if(NOT _line MATCHES "^([A-Z0-9_]+)=(.*)$")
    message(FATAL_ERROR "${_settings_file}: not a KEY=value line: ${_line}")
  endif()
  set(_key "${CMAKE_MATCH_1}")
  set(_value "${CMAKE_MATCH_2}")
  if(_value MATCHES "^@(.+)$")
    set(_ref "${CMAKE_MATCH_1}")
    if(NOT IS_ABSOLUTE "${_ref}")
      set(_ref "${CMAKE_SOURCE_DIR}/${_ref}")
    endif()
    if(NOT EXISTS "${_ref}" OR IS_DIRECTORY "${_ref}")
      # Only the demo files are made by a script; any other file is the team's own.
      if(_ref MATCHES "^${CMAKE_SOURCE_DIR}/build/(tls|keys)/")
        message(FATAL_ERROR "${_key}: file ${_ref} not found (run scripts/gen-demo-secrets)")
      endif()
      message(FATAL_ERROR "${_key} in ${_settings_file} names the file ${_ref}, which does not exist")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_ref}")
    file(READ "${_ref}" _value)
    string(STRIP "${_value}" _value)
  endif()
  set(${_key} "${_value}")
endforeach()

# C++ raw string literals; a delimiter that no setting contains.
set(_settings_header "// Generated from settings/${QUORLAN_PROFILE}.env. Do not edit.\n#pragma once\n\nnamespace quorlan::settings {\n\ninline constexpr const char* kProfile = \"${QUORLAN_PROFILE}\";\n")
foreach(_key IN LISTS QUORLAN_SETTING_KEYS)
  string(REGEX REPLACE "^QUORLAN_" "" _name "${_key}")
  string(TOLOWER "${_name}" _name)
  string(REPLACE "_" ";" _parts "${_name}")
  set(_camel "k")
  foreach(_p IN LISTS _parts)
    string(SUBSTRING "${_p}" 0 1 _first)
    string(TOUPPER "${_first}" _first)
    string(SUBSTRING "${_p}" 1 -1 _rest)
    string(APPEND _camel "${_first}${_rest}")
  endforeach()
  string(APPEND _settings_header "inline constexpr const char* ${_camel} = R\"qs(${${_key}})qs\";\n")
endforeach()
string(APPEND _settings_header "\n}  // namespace quorlan::settings\n")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/quorlan/settings.h" CONTENT "${_settings_header}")

add_library(quorlan_settings INTERFACE)
target_include_directories(quorlan_settings INTERFACE "${CMAKE_BINARY_DIR}/generated")

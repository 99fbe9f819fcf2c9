# The library's exports, read from plugin/UnityTobrel.h: the one list of
# them. Each is declared as `UNITYTOBREL_API <type> UNITYTOBREL_CALL name(`;
# those below the "Extensions" heading must be named tobrel... .
#
# tobrel_read_exports(HEADER CORE_VAR EXTENSIONS_VAR) sets the two lists of
# names, and stops the configure for a header without the heading or with a
# misnamed extension. CMake re-runs the configure when the header changes.
set(TOBREL_EXTENSIONS_HEADING "/* ==== Extensions ==== */")

function(tobrel_export_names text out_var)
  string(REGEX MATCHALL "UNITYTOBREL_CALL[ \t\r\n]+[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*\\(" declarations "${text}")
  set(names "")
  foreach(declaration ${declarations})
    string(REGEX REPLACE "UNITYTOBREL_CALL[ \t\r\n]+([A-Za-z_][A-Za-z0-9_]*).*" "\\1" name "${declaration}")
    list(APPEND names ${name})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

function(tobrel_read_exports header core_var extensions_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} text)
  string(FIND "${text}" "${TOBREL_EXTENSIONS_HEADING}" heading)
  if(heading EQUAL -1)
    message(FATAL_ERROR "${header} has no heading ${TOBREL_EXTENSIONS_HEADING}")
  endif()
  string(SUBSTRING "${text}" 0 ${heading} core_text)
  string(SUBSTRING "${text}" ${heading} -1 extension_text)
  tobrel_export_names("${core_text}" core)
  tobrel_export_names("${extension_text}" extensions)
  foreach(name ${extensions})
    if(NOT name MATCHES "^tobrel[A-Z]")
      message(FATAL_ERROR "${header}: the extension ${name} must be named tobrel...")
    endif()
  endforeach()
  set(${core_var} ${core} PARENT_SCOPE)
  set(${extensions_var} ${extensions} PARENT_SCOPE)
endfunction()

# Writes a GNU ld version script that exports exactly `names`; the file is
# rewritten only when the list changes.
function(tobrel_write_version_script path names)
  list(JOIN names ";\n    " listed)
  file(CONFIGURE OUTPUT ${path} CONTENT "{\n  global:\n    ${listed};\n  local: *;\n};\n")
endfunction()

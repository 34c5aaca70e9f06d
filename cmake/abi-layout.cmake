# kv_abi_layout_header(BASELINE CONSTANTS OUT) writes OUT, the frozen ABI as
# tests/abi/layout.c checks it: QDKlibInfoRec's size and each member's offset
# from BASELINE (libabigail's description of the Linux library, whose layout
# every platform shares), and each NAME VALUE line of CONSTANTS.  Configuring
# again follows a change of either file.
function(kv_abi_layout_header baseline constants out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${baseline} ${constants})
  file(READ ${baseline} abi)
  string(REGEX MATCH "<class-decl name='QDKlibInfoRec' size-in-bits='([0-9]+)'[^>]*>(.*)"
    record "${abi}")
  if(NOT record)
    message(FATAL_ERROR "${baseline} describes no QDKlibInfoRec")
  endif()
  math(EXPR size "${CMAKE_MATCH_1} / 8")
  string(FIND "${CMAKE_MATCH_2}" "</class-decl>" end)
  string(SUBSTRING "${CMAKE_MATCH_2}" 0 ${end} members)
  set(text "/* Made by cmake/abi-layout.cmake from ${baseline}. */\n")
  string(APPEND text "KV_FROZEN_SIZE(QDKlibInfoRec, ${size})\n")
  string(REGEX MATCHALL "layout-offset-in-bits='[0-9]+'>[ \n]*<var-decl name='[A-Za-z0-9_]+'"
    found "${members}")
  foreach(m ${found})
    string(REGEX MATCH "'([0-9]+)'>[ \n]*<var-decl name='([A-Za-z0-9_]+)'" _ "${m}")
    math(EXPR offset "${CMAKE_MATCH_1} / 8")
    string(APPEND text "KV_FROZEN_MEMBER(QDKlibInfoRec, ${CMAKE_MATCH_2}, ${offset})\n")
  endforeach()
  file(STRINGS ${constants} lines REGEX "^[A-Z]")
  foreach(line ${lines})
    string(REGEX REPLACE "^([A-Za-z0-9_]+)[ \t]+([^ \t]+).*$" "KV_FROZEN_VALUE(\\1, \\2)" line "${line}")
    string(APPEND text "${line}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)
endfunction()

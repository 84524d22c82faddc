# SPDX-License-Identifier: BSD-3-Clause
# The documents a Debian package carries, made from the project's own: the changelog from
# CHANGELOG.md and the machine-readable copyright file from LICENSE.

# The day of the week of YEAR-MONTH-DAY as Debian dates write it (Zeller's congruence).
function(vox_weekday year month day out)
  if(month LESS 3)
    math(EXPR month "${month} + 12")
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR k "${year} % 100")
  math(EXPR j "${year} / 100")
  math(EXPR h "(${day} + (13 * (${month} + 1)) / 5 + ${k} + ${k} / 4 + ${j} / 4 + 5 * ${j}) % 7")
  set(names Sat Sun Mon Tue Wed Thu Fri)
  list(GET names ${h} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Writes the Debian changelog of PACKAGE to OUT from CHANGELOG: each "## VERSION (YYYY-MM-DD)"
# heading becomes an entry, and each "- " item (with its indented continuation lines) a "* ".
function(vox_debian_changelog changelog package maintainer out)
  # Lines as a list, a semicolon kept as a placeholder meanwhile.
  file(READ "${changelog}" content)
  string(REPLACE ";" "@SEMICOLON@" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(text "")
  set(trailer "")
  set(previous_date "")
  set(hour 12)
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9.]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
      set(version ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      set(month ${CMAKE_MATCH_3})
      set(day ${CMAKE_MATCH_4})
      math(EXPR month_index "${month} - 1")
      list(GET months ${month_index} month_name)
      vox_weekday(${year} ${month} ${day} weekday)
      # Entries of one day are an hour apart, the newest latest: each is newer than the one
      # before it, as Debian's tools want.
      if("${year}-${month}-${day}" STREQUAL previous_date)
        math(EXPR hour "${hour} - 1")
      else()
        set(hour 12)
      endif()
      set(previous_date "${year}-${month}-${day}")
      string(APPEND text "${trailer}${package} (${version}) unstable; urgency=medium\n\n")
      # Two digits for the hour, as the date format wants.
      set(hh ${hour})
      if(hour LESS 10)
        set(hh "0${hour}")
      endif()
      set(trailer
          "\n -- ${maintainer}  ${weekday}, ${day} ${month_name} ${year} ${hh}:00:00 +0000\n\n")
    elseif(line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  +(.*)$" AND NOT trailer STREQUAL "")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
  string(REPLACE "@SEMICOLON@" ";" text "${text}")
  file(WRITE "${out}" "${text}${trailer}")
endfunction()

# Writes the machine-readable copyright file of PACKAGE to OUT, the licence text from LICENSE.
function(vox_debian_copyright license package holder out)
  file(READ "${license}" text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")  # a blank line is written " ."
  string(REPLACE "\n" "\n " text "${text}")
  set(body " ${text}\n")
  file(WRITE "${out}"
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: ${package}\n\n"
       "Files: *\n"
       "Copyright: ${holder}\n"
       "License: BSD-3-Clause\n\n"
       "License: BSD-3-Clause\n${body}")
endfunction()

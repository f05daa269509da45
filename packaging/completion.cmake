# Writes the bash completion for corvane from the options that the freshly built program's
# --help lists, so that the completion follows every option added or renamed. Run as
#   cmake -DCORVANE=<program> -DTEMPLATE=<corvane.bash.in> -DOUTPUT=<file> -P completion.cmake
#
# An option's value completes file names when its value name or its help text says it is a
# path (OUTPUT, NAMES, DOMAINS, FILE, ...; "path", "file", "folder", "directory").

foreach(variable CORVANE TEMPLATE OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "completion.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND "${CORVANE}" --help
                OUTPUT_VARIABLE help RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "'${CORVANE} --help' failed (${status}): ${errors}")
endif()

set(path_value_names OUTPUT NAMES DOMAINS EXCLUDE FILE PATH DIR DIRECTORY FOLDER)
set(options "")
set(path_options "")
set(value_options "")

string(REPLACE "\n" ";" lines "${help}")
foreach(line IN LISTS lines)
  # "  -c, --count <COUNT>   Number of ...", "      --fast   Fast mode ...", and also the
  # "--count=COUNT" and "--count COUNT" spellings of other help layouts.
  if(NOT line MATCHES "^[ \t]+(-([A-Za-z0-9]),[ \t]*)?(--[A-Za-z0-9][-A-Za-z0-9]*)(.*)$")
    continue()
  endif()
  set(short "${CMAKE_MATCH_2}")
  set(long "${CMAKE_MATCH_3}")
  set(rest "${CMAKE_MATCH_4}")
  set(value_name "")
  if(rest MATCHES "^[ =]<([^>]+)>(.*)$")
    set(value_name "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
  elseif(rest MATCHES "^[ =]([A-Z][-A-Z0-9_/]*)([ \t].*)?$")
    set(value_name "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
  endif()
  string(TOLOWER "${rest}" description)

  # Compared with STREQUAL throughout: a bare if() takes "N" or "NO" (a short form -n, a value
  # name N) for false.
  set(names "${long}")
  if(NOT short STREQUAL "")
    list(APPEND names "-${short}")
  endif()
  list(APPEND options ${names})
  if(value_name STREQUAL "")
    continue()
  endif()
  list(APPEND value_options ${names})

  string(TOUPPER "${value_name}" value_name)
  set(is_path FALSE)
  foreach(word IN LISTS path_value_names)
    if(value_name MATCHES "(^|_)${word}S?(_|$)")
      set(is_path TRUE)
    endif()
  endforeach()
  if(description MATCHES "(^|[^a-z])(path|file|folder|directory)([^a-z]|$)")
    set(is_path TRUE)
  endif()
  if(is_path)
    list(APPEND path_options ${names})
  endif()
endforeach()

if(NOT options)
  message(FATAL_ERROR "no options found in the output of '${CORVANE} --help'")
endif()

list(JOIN options " " CORVANE_OPTIONS)
list(JOIN path_options " " CORVANE_PATH_OPTIONS)
list(JOIN value_options " " CORVANE_VALUE_OPTIONS)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)

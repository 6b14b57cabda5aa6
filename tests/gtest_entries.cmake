# The CTest entries of one test program, written when ctest starts (from
# the file that ksm_discover_tests in tests/CMakeLists.txt generates for
# the program): the program lists its tests, and each test suite becomes
# one entry that runs the whole suite in one process, so that ctest does
# not start a process, with the set-up of a large program, for every small
# test.  A suite named in `split` ("Suite N": its tests N by N, in the order
# the program lists them) gets an entry for every N of its tests instead,
# so that its long tests run side by side.  The tests whose names match
# the regular expression `optimised_only` (larger models solved once more
# by suites that the sanitizer builds run on the small ones) are entries
# of their own, labelled "optimised_only", which the sanitizer runs leave
# out.
#
# With `group` G above 1 (the sanitizer builds, whose programs take a good
# part of a second to start), the whole-suite entries are G suites each
# instead, in the order the program lists them, except the suites whose
# time recorded in `cost_file` is half a second or more, which stay
# entries of their own.
#
# An entry of one test has the name that CMake's gtest_discover_tests
# gives it (NO_PRETTY_VALUES); an entry of a whole suite is "Suite.*"; an
# entry of N tests is the name of its first test followed by "+N-1"; an
# entry of G suites is that of its first suite followed by "+G-1".
cmake_policy(VERSION 3.20)

# The name of an argument of the written file, in brackets.
function(ksm_bracket out text)
  set(eq "=")
  while(text MATCHES "\\]${eq}\\]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${text}]${eq}]" PARENT_SCOPE)
endfunction()

# The name of an entry as ctest reads the written files, into `out`: `name`,
# or, when an entry of another program has that name already (a suite of a
# fixture shared by test files of several folders), `name` followed by
# "@" and the name of the program.
function(ksm_entry_name out name program)
  get_property(taken GLOBAL PROPERTY "ksm_entry_${name}" SET)
  if(taken)
    string(APPEND name "@${program}")
  endif()
  set_property(GLOBAL PROPERTY "ksm_entry_${name}" 1)
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Appends to `script` an entry NAME that runs the tests of FILTER.
macro(ksm_add_entry name filter labels)
  ksm_bracket(quoted_name "${name}${_SUFFIX}")
  ksm_bracket(quoted_filter "--gtest_filter=${filter}")
  set(entry_labels ${_LABELS} ${labels})
  string(APPEND script
    "ksm_entry_name(entry ${quoted_name} ${quoted_program})\n"
    "add_test(\"\${entry}\" \"${_EXECUTABLE}\" ${quoted_filter})\n"
    "set_tests_properties(\"\${entry}\" PROPERTIES WORKING_DIRECTORY \"${_WORKING_DIRECTORY}\""
    " SKIP_RETURN_CODE 77 TIMEOUT ${_TIMEOUT}")
  if(entry_labels)
    string(APPEND script " LABELS \"${entry_labels}\"")
  endif()
  if(_ENVIRONMENT)
    string(APPEND script " ENVIRONMENT \"${_ENVIRONMENT}\"")
  endif()
  string(APPEND script ")\n")
  # Without recorded times (a new build folder) ctest would start the
  # entries in the order of their numbers, the longest among the last:
  # those of the larger models first, then those of the other suites with
  # long tests.  Recorded times, once there, order every entry instead.
  if("optimised_only" IN_LIST entry_labels)
    set(first_cost 2)
  elseif(size GREATER 0)
    set(first_cost 1)
  else()
    set(first_cost 0)
  endif()
  if(first_cost GREATER 0)
    string(APPEND script "if(NOT ksm_recorded_times)\n"
      "  set_tests_properties(\"\${entry}\" PROPERTIES COST ${first_cost})\nendif()\n")
  endif()
endmacro()

# Appends the entries of the tests in `names` (CTest names) and `filters`
# (their --gtest_filter patterns), `size` tests an entry.
macro(ksm_add_chunks size labels)
  list(LENGTH names count)
  set(first 0)
  while(first LESS count)
    math(EXPR last "${first} + ${size} - 1")
    if(last GREATER_EQUAL count)
      math(EXPR last "${count} - 1")
    endif()
    list(GET names ${first} name)
    if(last GREATER first)
      math(EXPR more "${last} - ${first}")
      string(APPEND name "+${more}")
    endif()
    set(chunk_filters)
    foreach(i RANGE ${first} ${last})
      list(GET filters ${i} f)
      list(APPEND chunk_filters "${f}")
    endforeach()
    list(JOIN chunk_filters ":" chunk_filter)
    ksm_add_entry("${name}" "${chunk_filter}" "${labels}")
    math(EXPR first "${last} + 1")
  endwhile()
endmacro()

# Appends the entry of the whole suite `name`, or holds it for a group.
macro(ksm_add_suite_entry name)
  get_property(recorded GLOBAL PROPERTY "ksm_cost_${name}.*")
  if(_GROUP GREATER 1 AND ("${recorded}" STREQUAL "" OR "${recorded}" LESS 0.5))
    list(APPEND group_suites "${name}")
    list(LENGTH group_suites grouped)
    if(grouped GREATER_EQUAL _GROUP)
      ksm_flush_group()
    endif()
  else()
    ksm_add_entry("${name}.*" "${name}.*" "")
  endif()
endmacro()

# Appends the entry of the suites held for a group.
macro(ksm_flush_group)
  list(LENGTH group_suites grouped)
  if(grouped GREATER 0)
    list(GET group_suites 0 first_suite)
    set(group_name "${first_suite}.*")
    if(grouped GREATER 1)
      math(EXPR more "${grouped} - 1")
      string(APPEND group_name "+${more}")
    endif()
    list(TRANSFORM group_suites APPEND ".*" OUTPUT_VARIABLE group_filters)
    list(JOIN group_filters ":" group_filter)
    set(size 0)
    ksm_add_entry("${group_name}" "${group_filter}" "")
  endif()
  set(group_suites)
endmacro()

# Appends the entries of the suite that was read last.
macro(ksm_flush_suite)
  if(NOT suite STREQUAL "")
    # The suite as the tests name it: without the prefix of its
    # instantiation and the index of its type.
    string(REPLACE "/" ";" parts "${suite}")
    set(base "")
    foreach(part ${parts})
      if(NOT part MATCHES "^[0-9]+$")
        set(base "${part}")
      endif()
    endforeach()
    set(size 0)
    foreach(rule ${_SPLIT})
      string(REPLACE " " ";" rule "${rule}")
      list(GET rule 0 rule_suite)
      if(rule_suite STREQUAL base)
        list(GET rule 1 size)
      endif()
    endforeach()
    foreach(kind light heavy)
      set(names ${${kind}_names})
      set(filters ${${kind}_filters})
      if(NOT names)
        continue()
      endif()
      set(labels "")
      if(kind STREQUAL "heavy")
        set(labels optimised_only)
      endif()
      if(size GREATER 0)
        ksm_add_chunks(${size} "${labels}")
      elseif(kind STREQUAL "light" AND NOT heavy_names)
        ksm_add_suite_entry("${suite}")
      elseif(kind STREQUAL "light")
        list(JOIN heavy_filters ":" excluded)
        ksm_add_entry("${suite}.*" "${suite}.*-${excluded}" "")
      elseif(NOT light_names)
        ksm_add_entry("${suite}.*" "${suite}.*" "${labels}")
      else()
        list(LENGTH names count)
        ksm_add_chunks(${count} "${labels}")
      endif()
    endforeach()
  endif()
  set(light_names)
  set(light_filters)
  set(heavy_names)
  set(heavy_filters)
endmacro()

function(ksm_write_gtest_entries)
  cmake_parse_arguments(PARSE_ARGV 0 "" ""
    "EXECUTABLE;CTEST_FILE;WORKING_DIRECTORY;TIMEOUT;DISCOVERY_TIMEOUT;SUFFIX;OPTIMISED_ONLY;SANITIZER_CASES;GROUP;COST_FILE"
    "LABELS;ENVIRONMENT;SPLIT")
  execute_process(COMMAND "${_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${_WORKING_DIRECTORY}"
                  TIMEOUT ${_DISCOVERY_TIMEOUT}
                  OUTPUT_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot list the tests of ${_EXECUTABLE} (${result}):\n${output}")
  endif()
  # One list element a line; the brackets and semicolons of parameter
  # printouts would split or join elements, and names never hold them.
  string(REGEX REPLACE "[][;]" "_" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  if("${_GROUP}" STREQUAL "")
    set(_GROUP 1)
  endif()
  # The recorded seconds of each entry (ctest's format: name, runs,
  # seconds; then a line "---").
  if(_GROUP GREATER 1 AND NOT "${_COST_FILE}" STREQUAL "" AND EXISTS "${_COST_FILE}")
    file(STRINGS "${_COST_FILE}" cost_lines)
    foreach(cost_line ${cost_lines})
      if(cost_line STREQUAL "---")
        break()
      endif()
      string(REPLACE " " ";" cost_fields "${cost_line}")
      list(LENGTH cost_fields cost_count)
      if(cost_count EQUAL 3)
        list(GET cost_fields 0 cost_name)
        list(GET cost_fields 2 cost_seconds)
        set_property(GLOBAL PROPERTY "ksm_cost_${cost_name}" "${cost_seconds}")
      endif()
    endforeach()
  endif()
  set(group_suites)
  get_filename_component(program "${_EXECUTABLE}" NAME)
  ksm_bracket(quoted_program "${program}")
  set(script "")
  set(suite "")
  ksm_flush_suite()
  foreach(line ${lines})
    if(line MATCHES "^  ")
      string(STRIP "${line}" test)
      string(REGEX REPLACE " +#.*" "" test "${test}")
      string(REPLACE "@test@" "${test}" name "${template}")
      if(NOT _OPTIMISED_ONLY STREQUAL "" AND name MATCHES "${_OPTIMISED_ONLY}"
         AND (_SANITIZER_CASES STREQUAL "" OR NOT name MATCHES "${_SANITIZER_CASES}"))
        list(APPEND heavy_names "${name}")
        list(APPEND heavy_filters "${suite}.${test}")
      else()
        list(APPEND light_names "${name}")
        list(APPEND light_filters "${suite}.${test}")
      endif()
    elseif(line MATCHES "^[^ ].*\\.")
      ksm_flush_suite()
      string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
      # Typed tests are named with their type, as gtest_discover_tests
      # names them.
      if(line MATCHES "# TypeParam = ")
        string(REGEX REPLACE "/[0-9]+$" "" pretty_suite "${suite}")
        string(REGEX REPLACE ".*# TypeParam = (.*)$" "\\1" type "${line}")
        set(template "${pretty_suite}.@test@<${type}>")
      else()
        set(template "${suite}.@test@")
      endif()
    endif()
  endforeach()
  ksm_flush_suite()
  ksm_flush_group()
  file(WRITE "${_CTEST_FILE}" "${script}")
endfunction()

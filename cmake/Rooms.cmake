# marvolen_rooms("<room>: <rooms it may use>..." ...)
#
# Declares the rooms of the house, lowest first, each with the rooms whose
# headers its code may include (blank-separated folder names). Sets
# MARVOLEN_ROOMS (the folders in order) and MARVOLEN_ROOMS_FILE, a file in the
# build folder with one line "<room>: <rooms>" per room, which the include
# check reads. marvolen_check_room_links refuses a link to a room outside
# the list.
function(marvolen_rooms)
  set(rooms)
  set(lines)
  foreach(entry IN LISTS ARGN)
    string(REGEX REPLACE "[ \t\r\n]+" " " entry "${entry}")
    if(NOT entry MATCHES "^([^:]+):(.*)$")
      message(FATAL_ERROR "marvolen_rooms: \"${entry}\" is not \"room: rooms\"")
    endif()
    string(STRIP "${CMAKE_MATCH_1}" room)
    string(STRIP "${CMAKE_MATCH_2}" uses)
    separate_arguments(uses UNIX_COMMAND "${uses}")
    foreach(used IN LISTS uses)
      if(NOT used IN_LIST rooms)
        message(FATAL_ERROR "marvolen_rooms: ${room} uses ${used}, which is not a room below it")
      endif()
    endforeach()
    list(APPEND rooms ${room})
    set_property(GLOBAL PROPERTY MARVOLEN_ROOM_USES_${room} "${uses}")
    list(JOIN uses " " joined)
    string(APPEND lines "${room}: ${joined}\n")
  endforeach()
  set(file "${CMAKE_BINARY_DIR}/rooms.txt")
  file(WRITE "${file}" "${lines}")
  set(MARVOLEN_ROOMS ${rooms} PARENT_SCOPE)
  set(MARVOLEN_ROOMS_FILE "${file}" PARENT_SCOPE)
endfunction()

# The deepest listed room whose folder holds the folder "path" (absolute), or
# "" for a folder outside every room (bench/, the top folder).
function(marvolen_room_of_folder path out)
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${path}")
  set(room "")
  foreach(candidate IN LISTS MARVOLEN_ROOMS)
    string(LENGTH "${candidate}" length)
    string(LENGTH "${room}" best)
    string(FIND "${folder}/" "${candidate}/" at)
    if(at EQUAL 0 AND length GREATER best)
      set(room "${candidate}")
    endif()
  endforeach()
  set(${out} "${room}" PARENT_SCOPE)
endfunction()

# The libraries and executables defined in the rooms' folders, in "out";
# each one's room is in the global property MARVOLEN_ROOM_OF_<target> (a
# target belongs to the room of the folder that defines it).
function(marvolen_room_targets out)
  set(folders "${CMAKE_SOURCE_DIR}")
  set(targets)
  while(folders)
    list(POP_FRONT folders folder)
    get_property(below DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
    marvolen_room_of_folder("${folder}" room)
    if(room STREQUAL "")
      continue()  # the top folder and the benchmarks
    endif()
    get_property(made DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS made)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "LIBRARY$|^EXECUTABLE$")
        set_property(GLOBAL PROPERTY MARVOLEN_ROOM_OF_${target} "${room}")
        list(APPEND targets ${target})
      endif()
    endforeach()
  endwhile()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Fails the configuration when a target of a room links a target of another
# room that the room list does not let it use. Every library and executable
# of the rooms is checked, whatever made it (marvolen_room or a room's own
# add_library/add_executable), with what it links directly and what it
# passes on to its users. Called once every room is added.
function(marvolen_check_room_links)
  marvolen_room_targets(targets)
  set(faults)
  foreach(target IN LISTS targets)
    get_property(room GLOBAL PROPERTY MARVOLEN_ROOM_OF_${target})
    get_property(uses GLOBAL PROPERTY MARVOLEN_ROOM_USES_${room})
    get_target_property(type ${target} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
    if(passed)
      list(APPEND links ${passed})
    endif()
    foreach(link IN LISTS links)
      # A static library's private links reach its users as $<LINK_ONLY:...>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      # Nothing for a system library, an imported target, a folder marker or
      # a target outside the rooms.
      get_property(used GLOBAL PROPERTY MARVOLEN_ROOM_OF_${link})
      if(used AND NOT used STREQUAL room AND NOT used IN_LIST uses)
        list(APPEND faults "${target} (${room}) links ${link} of ${used}, a room it may not use")
      endif()
    endforeach()
  endforeach()
  if(faults)
    list(REMOVE_DUPLICATES faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Links between rooms outside the room list:\n  ${text}")
  endif()
endfunction()

# marvolen_room(<target> [DEPS libs...] [EXCLUDE regex...])
#
# Builds one room of the house (or a part of a room, in a folder below it) as
# a static library from every .cpp below the current folder, except tests.
# Tests are gathered into two binaries per room: <target>_tests from
# *_test.cpp (label "unit") and <target>_mp_tests from *_mp_test.cpp (label
# "mp", several processes). Sources whose path matches an
# EXCLUDE regex are left to the room's own CMakeLists.
function(marvolen_room target)
  cmake_parse_arguments(R "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  # The target belongs to the deepest listed room whose folder holds it (the
  # program's parts, app/core, app/maint, ..., are targets of the room app),
  # as the include check counts files.
  marvolen_room_of_folder("${CMAKE_CURRENT_SOURCE_DIR}" room)
  if(room STREQUAL "")
    file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    message(FATAL_ERROR "${folder} is in no room of the room list (marvolen_rooms)")
  endif()
  file(GLOB_RECURSE all_srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(rx IN LISTS R_EXCLUDE)
    list(FILTER all_srcs EXCLUDE REGEX "${rx}")
  endforeach()
  set(lib_srcs ${all_srcs})
  list(FILTER lib_srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER lib_srcs EXCLUDE REGEX "/testing/")
  set(unit_srcs ${all_srcs})
  list(FILTER unit_srcs INCLUDE REGEX "_test\\.cpp$")
  list(FILTER unit_srcs EXCLUDE REGEX "_mp_test\\.cpp$")
  set(mp_srcs ${all_srcs})
  list(FILTER mp_srcs INCLUDE REGEX "_mp_test\\.cpp$")
  set(support_srcs ${all_srcs})
  list(FILTER support_srcs INCLUDE REGEX "/testing/")
  list(FILTER support_srcs EXCLUDE REGEX "_test\\.cpp$")

  if(lib_srcs)
    add_library(${target} STATIC ${lib_srcs})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${R_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${R_DEPS} Threads::Threads)
  endif()

  # Test-support code of a room (folder "testing/") is a library other rooms'
  # tests may link as <target>_testing.
  if(support_srcs)
    add_library(${target}_testing STATIC ${support_srcs})
    target_link_libraries(${target}_testing PUBLIC ${target} GTest::gtest)
  endif()

  foreach(kind IN ITEMS unit mp)
    if(kind STREQUAL "unit")
      set(srcs ${unit_srcs})
      set(bin ${target}_tests)
    else()
      set(srcs ${mp_srcs})
      set(bin ${target}_mp_tests)
    endif()
    if(srcs)
      add_executable(${bin} ${srcs})
      target_link_libraries(${bin} PRIVATE ${target} ${R_TEST_DEPS}
                            GTest::gmock GTest::gtest_main)
      if(support_srcs)
        target_link_libraries(${bin} PRIVATE ${target}_testing)
      endif()
      gtest_discover_tests(${bin}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${kind} TIMEOUT 600)
    endif()
  endforeach()
endfunction()

# marvolen_window_tests(<room> LIBS <libraries...> [DEFINITIONS <definitions...>]
#                       [MP_DEPENDS <targets...>])
#
# The test binaries of a program room (app/<room>, library marvolen_<room>)
# whose tests run on the window toolkit's test kit, which brings main(): the
# application object on Qt's offscreen platform. marvolen_<room>_tests from
# *_test.cpp (label "unit"), marvolen_<room>_window_tests from
# *_window_test.cpp (label "window": scripts/test runs them again on a
# private X display) and marvolen_<room>_mp_tests from *_mp_test.cpp (label
# "mp", several processes; built after MP_DEPENDS). Each links LIBS, knows
# the program's resources folder as MARVOLEN_RESOURCES_DIR besides
# DEFINITIONS, and runs with the toolkit's leak suppressions (what Qt's
# libraries keep until exit). A kind without sources makes no binary.
function(marvolen_window_tests room)
  cmake_parse_arguments(W "" "" "LIBS;DEFINITIONS;MP_DEPENDS" ${ARGN})
  set(lsan "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/toolkit/ui/testing/lsan.supp:${MARVOLEN_QT_LSAN_OPTIONS}")
  foreach(kind IN ITEMS unit window mp)
    if(kind STREQUAL "unit")
      file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
      list(FILTER srcs EXCLUDE REGEX "_(mp|window)_test\\.cpp$")
      set(bin marvolen_${room}_tests)
    else()
      file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_${kind}_test.cpp")
      set(bin marvolen_${room}_${kind}_tests)
    endif()
    if(NOT srcs)
      continue()
    endif()
    add_executable(${bin} ${srcs})
    target_link_libraries(${bin} PRIVATE ${W_LIBS})
    target_compile_definitions(${bin} PRIVATE
      MARVOLEN_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/app/resources" ${W_DEFINITIONS})
    if(kind STREQUAL "mp" AND W_MP_DEPENDS)
      add_dependencies(${bin} ${W_MP_DEPENDS})
    endif()
    gtest_discover_tests(${bin}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${kind} TIMEOUT 900 ENVIRONMENT "${lsan}")
  endforeach()
endfunction()

# marvolen_room(<target> [DEPS libs...] [EXCLUDE regex...])
#
# Builds one room of the house as a static library from every .cpp below the
# current folder, except tests. Tests are gathered into two binaries per room:
# <target>_tests from *_test.cpp (label "unit") and <target>_mp_tests from
# *_mp_test.cpp (label "mp", several processes). Sources whose path matches an
# EXCLUDE regex are left to the room's own CMakeLists.
function(marvolen_room target)
  cmake_parse_arguments(R "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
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

# Compile options for the test binaries' own sources.
#
# marvolen_test_flags(), called once every room is added, gives every
# executable of the rooms that links GoogleTest the options in
# MARVOLEN_TEST_FLAGS, after the build type's. The ci preset sets "-O0;-g1":
# a test's own code is mostly assertions and calls into the libraries under
# test, which keep the preset's optimisation and full debug information, and
# compiling the test sources (two thirds of a fresh build's compile time,
# much of it the sanitizers' instrumentation optimised and described for the
# debugger) at -O0 with line tables only takes about half the time. The
# sanitizers stay on and a report still names the test's file and line. Test
# support libraries (the rooms' testing/ folders) are left as they are: they
# build the fixtures' tables and banks, where speed counts. The benchmarks
# take the same options (bench/CMakeLists.txt): the ci preset only builds
# them, and the release preset, which runs them, leaves the options empty.
set(MARVOLEN_TEST_FLAGS "" CACHE STRING "Options added to the compilation of the test binaries' sources")

function(marvolen_test_flags)
  if(NOT MARVOLEN_TEST_FLAGS)
    return()
  endif()
  marvolen_room_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    marvolen_link_closure(${target} closure)
    if("GTest::gtest" IN_LIST closure OR "GTest::GTest" IN_LIST closure)
      target_compile_options(${target} PRIVATE ${MARVOLEN_TEST_FLAGS})
    endif()
  endforeach()
endfunction()

# Leak check options added to those of every test that loads Qt (after its
# suppressions file). The sanitizer runtime of GCC 12 takes a dynamic-TLS
# block that happens to start 16 bytes into a page for the header of a C
# library older than 2.25 and reads a broken range from the two words before
# it; its tracer then crashes at exit ("Tracer caught signal 11") after a test
# that passed, depending only on where the heap put that block. Qt's plugins,
# loaded at run time, are what use dynamic TLS. Without the interception the
# leak check no longer scans dynamic-TLS blocks for pointers; it still checks
# everything else.
set(MARVOLEN_QT_LSAN_OPTIONS "intercept_tls_get_addr=0")

# Precompiled headers for the window and test targets.
#
# marvolen_precompile_headers(), called once every room is added, gives each
# library and executable of the rooms that uses Qt's widgets or GoogleTest
# the headers of those libraries (and the standard headers beside them)
# precompiled. One small target outside every room builds each precompiled
# header, and the room targets reuse it (REUSE_FROM), so a header is compiled
# once per build, no room target waits for another room's target to be
# built, and a change in one room recompiles nothing in another. GCC takes a
# precompiled header only when the options it was built with match the
# user's: libraries (-fPIC) and executables (-fPIE) therefore have donors of
# their own, and targets that turn Qt's keywords off (QT_NO_KEYWORDS) parse
# the headers themselves. The benchmarks are left as they are.
#
# ccache caches the compilations that use a precompiled header when its
# sloppiness holds pch_defines and time_macros and the header comes in by
# -include, which is how CMake passes it to GCC; the compiler launcher sets
# the sloppiness (top CMakeLists.txt).

# Off by default for now: with GCC 12, a library TU of the program's test kit
# (app/core/testing/banco_muestra.cpp) draws a -Warray-bounds warning inside
# std::string when compiled over the precompiled header, which -Werror turns
# into a failed build.
option(MARVOLEN_PCH "Precompile the Qt and GoogleTest headers of the window and test targets" OFF)

set(MARVOLEN_PCH_STD <algorithm> <cstdint> <functional> <map> <memory> <stdexcept> <string>
                     <string_view> <utility> <vector>)
set(MARVOLEN_PCH_QT <QApplication> <QColor> <QCoreApplication> <QDir> <QEvent> <QFile>
                    <QFileInfo> <QFont> <QFrame> <QImage> <QKeyEvent> <QLabel> <QLineEdit>
                    <QMenu> <QMouseEvent> <QObject> <QPainter> <QPixmap> <QPointer>
                    <QPushButton> <QScrollBar> <QString> <QStringList> <QTimer> <QWidget>)
set(MARVOLEN_PCH_GTEST <gmock/gmock.h> <gtest/gtest.h>)

# Every target that "target" links, directly or through others, in "out".
function(marvolen_link_closure target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    # Imported targets (Qt's, found in a room's folder) are not seen from
    # here: their names count, their own links are not followed.
    list(APPEND seen "${current}")
    if(NOT TARGET "${current}")
      continue()
    endif()
    get_target_property(type "${current}" TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct "${current}" LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(passed "${current}" INTERFACE_LINK_LIBRARIES)
    if(passed)
      list(APPEND links ${passed})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET "${link}")
        get_target_property(aliased "${link}" ALIASED_TARGET)
        if(aliased)
          set(link "${aliased}")
        endif()
      endif()
      if(NOT link MATCHES "^::@")
        list(APPEND queue "${link}")
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# A target outside every room that builds the precompiled header of one kind.
function(marvolen_pch_donor kind)
  set(donor marvolen_pch_${kind})
  if(TARGET ${donor})
    return()
  endif()
  set(source "${CMAKE_BINARY_DIR}/pch/${kind}.cpp")
  set(headers ${MARVOLEN_PCH_STD})
  set(libs)
  if(kind MATCHES "qt")
    list(APPEND headers ${MARVOLEN_PCH_QT})
    list(APPEND libs Qt6::Widgets Qt6::Gui Qt6::Core)
  endif()
  if(kind MATCHES "gtest")
    list(APPEND headers ${MARVOLEN_PCH_GTEST})
    list(APPEND libs GTest::gmock GTest::gtest)
  endif()
  if(kind MATCHES "^exe")
    file(CONFIGURE OUTPUT "${source}" CONTENT "int main() { return 0; }\n")
    add_executable(${donor} "${source}")
  else()
    file(CONFIGURE OUTPUT "${source}" CONTENT "// The precompiled header's own target.\n")
    add_library(${donor} STATIC "${source}")
  endif()
  target_link_libraries(${donor} PRIVATE ${libs})
  target_precompile_headers(${donor} PRIVATE ${headers})
endfunction()

function(marvolen_precompile_headers)
  if(NOT MARVOLEN_PCH)
    return()
  endif()
  # The donors link Qt here, outside the rooms that found it.
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
  marvolen_room_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(kind exe)
    elseif(type STREQUAL "STATIC_LIBRARY")
      set(kind lib)
    else()
      continue()
    endif()
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    if(definitions AND "QT_NO_KEYWORDS" IN_LIST definitions)
      continue()
    endif()
    marvolen_link_closure(${target} closure)
    set(qt OFF)
    set(gtest OFF)
    if("Qt6::Widgets" IN_LIST closure)
      set(qt ON)
    endif()
    if("GTest::gtest" IN_LIST closure OR "GTest::GTest" IN_LIST closure)
      set(gtest ON)
    endif()
    # Libraries: the window toolkit's and the program's (Qt); executables: the
    # tests (GoogleTest, with Qt when they drive windows).
    if(kind STREQUAL "lib" AND qt)
      string(APPEND kind "_qt")
    elseif(kind STREQUAL "exe" AND gtest)
      if(qt)
        string(APPEND kind "_qt")
      endif()
      string(APPEND kind "_gtest")
    else()
      continue()
    endif()
    marvolen_pch_donor(${kind})
    target_precompile_headers(${target} REUSE_FROM marvolen_pch_${kind})
  endforeach()
endfunction()

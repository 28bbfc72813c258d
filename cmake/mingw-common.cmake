# Shared part of the MinGW-w64 toolchain files (posix thread model).
set(CMAKE_C_COMPILER   ${QVX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QVX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${QVX_MINGW_TRIPLE}-windres)
# Four presets compile mostly the same sources: a compiler cache, where there is one, keeps the
# second and later builds of a run (and the next run on the same machine) short.
find_program(QVX_CCACHE ccache)
if(QVX_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QVX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QVX_CCACHE})
endif()
set(CMAKE_AR           /usr/bin/${QVX_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${QVX_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(QVX_DLLTOOL        /usr/bin/${QVX_MINGW_TRIPLE}-dlltool)
set(QVX_NM             /usr/bin/${QVX_MINGW_TRIPLE}-nm)
set(QVX_OBJDUMP        /usr/bin/${QVX_MINGW_TRIPLE}-objdump)
set(QVX_OBJCOPY        /usr/bin/${QVX_MINGW_TRIPLE}-objcopy)
set(CMAKE_FIND_ROOT_PATH /usr/${QVX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Unit tests run under Wine through this wrapper.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/run-in-wine.sh)

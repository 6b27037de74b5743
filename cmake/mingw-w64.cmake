# Cross-compiling tandrel-agent.exe for 64-bit Windows with mingw-w64's posix-thread
# compiler (the win32-thread one has no std::thread or std::mutex in GCC 12).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Boost is header-only for us. Point mingw at Debian's headers through a folder that holds
# only a link named "boost": adding /usr/include itself would let glibc's headers shadow
# the Windows ones.
set(TANDREL_BOOST_SHIM ${CMAKE_BINARY_DIR}/boost-shim)
file(MAKE_DIRECTORY ${TANDREL_BOOST_SHIM})
if(NOT EXISTS ${TANDREL_BOOST_SHIM}/boost)
  file(CREATE_LINK /usr/include/boost ${TANDREL_BOOST_SHIM}/boost SYMBOLIC)
endif()
set(Boost_INCLUDE_DIR ${TANDREL_BOOST_SHIM})
set(BOOST_ROOT ${TANDREL_BOOST_SHIM})
set(Boost_NO_SYSTEM_PATHS ON)

# Release builds ship without symbols: the static executable shrinks to about a quarter.
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Cross build for 64-bit Windows with the MinGW-w64 compilers of the posix thread
# model (std::thread in the packer needs it); everything links statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QOV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QOV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QOV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QOV_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QOV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

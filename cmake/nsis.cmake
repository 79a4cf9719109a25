# makensis, and the NSIS stub of the build's architecture: x86-unicode for the 32-bit build,
# amd64-unicode for the 64-bit one, so that an installer writes the registry view and the
# Program Files folder that the Setup.exe of the same build reads.
find_program(MAKENSIS_PROGRAM makensis)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(SETUP_NSIS_TARGET x86-unicode)
else()
  set(SETUP_NSIS_TARGET amd64-unicode)
endif()

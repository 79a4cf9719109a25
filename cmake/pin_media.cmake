# Pinned media: a Setup.exe built with SETUP_PIN_MEDIA carries the list of the media folder's
# files (path, size, SHA-256) as a resource, which the Authenticode signature then covers, and
# runs only when the media it is started on is exactly that. Empty: nothing pinned, and the
# program reads the media as it finds it.
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
set(SETUP_PIN_MEDIA "$ENV{SETUP_PIN_MEDIA}" CACHE PATH
    "Media folder whose files Setup.exe is pinned to; empty: not pinned")
if(SETUP_PIN_MEDIA AND NOT IS_DIRECTORY "${SETUP_PIN_MEDIA}")
  message(FATAL_ERROR "SETUP_PIN_MEDIA: ${SETUP_PIN_MEDIA} is not a folder")
endif()

# The list's writer, tools/pin-list, runs on the build machine. A native build builds it as one
# of its own targets; a cross build (Setup.exe for Windows built on Linux) cannot run the programs
# it builds, so it builds that folder once more as a project of its own with the build machine's
# compiler, the first time a list is written. Either way the media's names are judged by the
# engine's own rules, compiled in: the build pins no media that Setup.exe would refuse.
if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(host_folder ${PROJECT_BINARY_DIR}/pin-list-host)
  if(CMAKE_HOST_WIN32)
    set(SETUP_PIN_LIST_PROGRAM ${host_folder}/pin-list.exe)
  else()
    set(SETUP_PIN_LIST_PROGRAM ${host_folder}/pin-list)
  endif()
  ExternalProject_Add(pin_list_host
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/pin-list
    BINARY_DIR ${host_folder}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS TRUE  # its own build tells whether a source changed
    BUILD_BYPRODUCTS ${SETUP_PIN_LIST_PROGRAM}
    EXCLUDE_FROM_ALL TRUE)
  set(SETUP_PIN_LIST_DEPENDS pin_list_host ${SETUP_PIN_LIST_PROGRAM})
else()
  set(SETUP_PIN_LIST_PROGRAM $<TARGET_FILE:pin-list>)
  set(SETUP_PIN_LIST_DEPENDS pin-list)
endif()

# Writes the pin list of the media folder into <output> at build time, again whenever one of
# the files named after DEPENDS changes; a media that a pinned Setup.exe would refuse fails the
# build, with every reason.
function(setup_pin_list output media)
  cmake_parse_arguments(PIN "" "" "DEPENDS" ${ARGN})
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${SETUP_PIN_LIST_PROGRAM} ${media} ${output}
    DEPENDS ${SETUP_PIN_LIST_DEPENDS} ${PIN_DEPENDS}
    COMMENT "Pinning the media in ${media}"
    VERBATIM)
endfunction()

# The files of the vendor's media folder: a file added or removed configures the build again,
# which rewrites the index of their names, on which the list depends with the files themselves;
# so a file added, removed or changed writes the list again.
set(SETUP_PIN_MEDIA_FILES "")
if(SETUP_PIN_MEDIA)
  file(GLOB_RECURSE SETUP_PIN_MEDIA_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false "${SETUP_PIN_MEDIA}/*")
  set(index_file ${PROJECT_BINARY_DIR}/pinned_media_files.txt)
  string(JOIN "\n" index "${SETUP_PIN_MEDIA}" ${SETUP_PIN_MEDIA_FILES})
  setup_write_if_changed(${index_file} "${index}")
  list(APPEND SETUP_PIN_MEDIA_FILES ${index_file})
endif()

# <name>.exe: Setup.exe's own sources pinned to the media folder, for tests and benchmarks, its
# list written at build time again whenever a file named after DEPENDS changes. EXCLUDE_FROM_ALL:
# built only when asked for.
function(setup_add_pinned_program name media)
  cmake_parse_arguments(PINNED "EXCLUDE_FROM_ALL" "" "DEPENDS" ${ARGN})
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${name}-list/pinned_media.txt)
  setup_pin_list(${list} ${media} DEPENDS ${PINNED_DEPENDS})
  setup_add_resources(${name}_resources PIN_LIST ${list})
  set(exclude "")
  if(PINNED_EXCLUDE_FROM_ALL)
    set_target_properties(${name}_resources PROPERTIES EXCLUDE_FROM_ALL TRUE)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} WIN32 ${exclude} ${PROJECT_SOURCE_DIR}/ui/main.cpp)
  target_link_libraries(${name} PRIVATE setup_ui setup_win32_platform ${name}_resources)
  target_link_options(${name} PRIVATE -municode -s)
endfunction()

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

# Writes the pin list of the media folder into <output> at build time, again whenever one of
# the files named after DEPENDS changes.
function(setup_pin_list output media)
  cmake_parse_arguments(PIN "" "" "DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMEDIA=${media} -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/write_pin_list.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/write_pin_list.cmake ${PIN_DEPENDS}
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

# setup_write_if_changed(<file> <content>): writes the file only when its content differs, so
# that what depends on it is built again only when it really changed.
include_guard(GLOBAL)
function(setup_write_if_changed file content)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${file} "${content}")
  endif()
endfunction()

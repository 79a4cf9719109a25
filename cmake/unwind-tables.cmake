# Setup.exe for 32-bit Windows links without GCC's unwind tables, which are most of its size.
#
# Why: on i686, MinGW-w64's GCC throws C++ exceptions through DWARF unwind tables (.eh_frame),
# one table per function. The PE linker's default script keeps every input .eh_frame section
# (KEEP), and each table refers to its function, so --gc-sections cannot drop any function of
# any object that the link pulls in: a single std::wstring member pulls in all of libstdc++'s
# string instantiations, and every unused function of our own objects stays too.
#
# The setup_without_unwind_tables(<target>) link uses the linker's own default script with the
# one rule changed: only the frame tables of crtbegin.o and crtend.o (the registered table's
# start and its end mark) stay, all others are discarded, so that --gc-sections removes what
# nothing calls. What this means for the program:
# - An exception ends the program as an uncaught one does: the unwinder finds no frame of the
#   thrower, and std::terminate runs before any frame is unwound. Setup.exe catches no exception
#   (it is written without try and catch, and must stay so), so nothing changes for it.
# - The one place in Setup.exe's link where the C++ library catches one and goes on (elsewhere
#   it only cleans up and throws again), the nothrow operator new, which calls the throwing one
#   and catches std::bad_alloc, is replaced by ui/nothrow_new.cpp, which asks malloc directly: a
#   failed allocation still gives nullptr.
# The 64-bit build unwinds through the system's tables (.pdata, .xdata), which Windows itself
# needs; it keeps them.
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
function(setup_without_unwind_tables target)
  if(NOT (MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4))
    return()
  endif()
  set(script ${PROJECT_BINARY_DIR}/no-unwind-tables.ld)
  execute_process(COMMAND ${CMAKE_LINKER} --verbose OUTPUT_VARIABLE verbose RESULT_VARIABLE failed)
  # The script is the text between the two lines of '=' that ld prints around it.
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" found "${verbose}")
  set(default_script "${CMAKE_MATCH_1}")
  set(keep_all "  .eh_frame BLOCK(__section_alignment__) :\n  {\n    KEEP(*(.eh_frame*))\n  }")
  string(FIND "${default_script}" "${keep_all}" at)
  if(failed OR at EQUAL -1)
    message(FATAL_ERROR "${CMAKE_LINKER} --verbose shows no default script with the expected "
                        ".eh_frame rule; Setup.exe cannot be linked without unwind tables")
  endif()
  string(CONCAT keep_ends "  .eh_frame BLOCK(__section_alignment__) :\n  {\n"
                "    KEEP(*crtbegin.o(.eh_frame*))\n    KEEP(*crtend.o(.eh_frame*))\n  }\n"
                "  /DISCARD/ : { *(.eh_frame*) }")
  string(REPLACE "${keep_all}" "${keep_ends}" script_text "${default_script}")
  setup_write_if_changed(${script} "${script_text}")
  target_link_options(${target} PRIVATE -Wl,-T,${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

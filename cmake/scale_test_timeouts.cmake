# Read by ctest before the tests' own files: on a machine that runs the tests slower than native
# speed (the emulated test lane sets SETUP_TEST_TIME_SCALE), every TIMEOUT that a test sets is
# multiplied by that scale, as the tests' own hang limits are. Nothing changes elsewhere.
# Included once per ctest run: a second definition would call itself as the original.
include_guard(GLOBAL)
if(DEFINED ENV{SETUP_TEST_TIME_SCALE} AND "$ENV{SETUP_TEST_TIME_SCALE}" MATCHES "^[1-9][0-9]*$")
  function(set_tests_properties)
    # Each argument is passed on exactly as given (bracket-quoted), the TIMEOUT value scaled.
    set(code "_set_tests_properties(")
    set(timeout_next FALSE)
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE ${last})
      set(argument "${ARGV${i}}")
      if(timeout_next AND argument MATCHES "^[0-9]+$")
        math(EXPR argument "${argument} * $ENV{SETUP_TEST_TIME_SCALE}")
      endif()
      set(timeout_next FALSE)
      if(argument STREQUAL "TIMEOUT")
        set(timeout_next TRUE)
      endif()
      string(APPEND code " [===[${argument}]===]")
    endforeach()
    cmake_language(EVAL CODE "${code})")
  endfunction()
endif()

# The release steps after a shipped executable is linked: an optional Authenticode signature,
# then its SHA-256 printed, so that two builds can be compared by their logs.
#
# Signing is off unless a certificate is given, as a PKCS#12 file or as PEM certificate and key
# files (cache variables, defaulting to the environment variables of the same names at the first
# configure). The password is never a cache variable, where it would be stored in the clear: it
# is read at build time from the file SETUP_SIGN_PASSWORD_FILE or from the environment variable
# SETUP_SIGN_PASSWORD, and reaches osslsigncode on its standard input, so that it appears in no
# command line and no build log.
set(SETUP_SIGN_PKCS12 "$ENV{SETUP_SIGN_PKCS12}" CACHE FILEPATH
    "PKCS#12 file with the code-signing certificate and key; empty: no signing")
set(SETUP_SIGN_CERT "$ENV{SETUP_SIGN_CERT}" CACHE FILEPATH
    "PEM code-signing certificate (with SETUP_SIGN_KEY), instead of SETUP_SIGN_PKCS12")
set(SETUP_SIGN_KEY "$ENV{SETUP_SIGN_KEY}" CACHE FILEPATH "PEM private key of SETUP_SIGN_CERT")
set(SETUP_SIGN_PASSWORD_FILE "$ENV{SETUP_SIGN_PASSWORD_FILE}" CACHE FILEPATH
    "File holding the key's password; else the environment variable SETUP_SIGN_PASSWORD at build time")
set(SETUP_SIGN_TIMESTAMP_URL "$ENV{SETUP_SIGN_TIMESTAMP_URL}" CACHE STRING
    "RFC 3161 time-stamp server; empty: no time stamp (signing needs no network then)")

if(DEFINED CACHE{SETUP_SIGN_PASSWORD})
  unset(SETUP_SIGN_PASSWORD CACHE)
  message(FATAL_ERROR "SETUP_SIGN_PASSWORD is not taken as a cache variable, which would store it in "
                      "the clear: set the environment variable at build time, or name a file in "
                      "SETUP_SIGN_PASSWORD_FILE")
endif()

set(SETUP_SIGN_ARGS "")
if(SETUP_SIGN_PKCS12 AND (SETUP_SIGN_CERT OR SETUP_SIGN_KEY))
  message(FATAL_ERROR "Give SETUP_SIGN_PKCS12 or SETUP_SIGN_CERT and SETUP_SIGN_KEY, not both")
elseif(SETUP_SIGN_PKCS12)
  set(SETUP_SIGN_ARGS --pkcs12 ${SETUP_SIGN_PKCS12})
elseif(SETUP_SIGN_CERT OR SETUP_SIGN_KEY)
  if(NOT (SETUP_SIGN_CERT AND SETUP_SIGN_KEY))
    message(FATAL_ERROR "SETUP_SIGN_CERT and SETUP_SIGN_KEY go together")
  endif()
  set(SETUP_SIGN_ARGS --cert ${SETUP_SIGN_CERT} --key ${SETUP_SIGN_KEY})
endif()
if(SETUP_SIGN_ARGS AND WIN32)
  find_program(OSSLSIGNCODE_PROGRAM osslsigncode REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  foreach(file IN LISTS SETUP_SIGN_PKCS12 SETUP_SIGN_CERT SETUP_SIGN_KEY SETUP_SIGN_PASSWORD_FILE)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "Signing: ${file} does not exist")
    endif()
  endforeach()
  if(SETUP_SIGN_PASSWORD_FILE)
    list(APPEND SETUP_SIGN_ARGS --password-file ${SETUP_SIGN_PASSWORD_FILE})
  endif()
  if(SETUP_SIGN_TIMESTAMP_URL)
    list(APPEND SETUP_SIGN_ARGS --timestamp-url ${SETUP_SIGN_TIMESTAMP_URL})
  endif()
  message(STATUS "Signing shipped executables with ${SETUP_SIGN_PKCS12}${SETUP_SIGN_CERT}")
endif()

# For each shipped program, in the folder that defines it: setup_release_steps(<target>). Only
# Windows programs are signed.
function(setup_release_steps target)
  if(SETUP_SIGN_ARGS AND WIN32)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/sign.py
              --osslsigncode ${OSSLSIGNCODE_PROGRAM} ${SETUP_SIGN_ARGS}
              --description "${SETUP_PRODUCT_NAME}" $<TARGET_FILE:${target}>
      COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
      VERBATIM)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E sha256sum $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

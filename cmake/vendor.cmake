# What the vendor shipping Setup.exe puts in its version block and which icon it shows; read by
# Windows for the file's properties and the elevation prompt. The defaults are the project's own,
# so that a build that sets none of them makes the same bytes as before these existed. The file
# version and the dialogs' texts are the program's and are not configurable.
set(SETUP_COMPANY_NAME "Setup Prerequisites Project" CACHE STRING "Version block: CompanyName")
set(SETUP_PRODUCT_NAME "Setup Prerequisites" CACHE STRING "Version block: ProductName")
set(SETUP_FILE_DESCRIPTION "Setup Prerequisite files" CACHE STRING "Version block: FileDescription")
set(SETUP_LEGAL_COPYRIGHT "Copyright (C) 2026 Setup Prerequisites Project" CACHE STRING
    "Version block: LegalCopyright")
set(SETUP_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING
    "Version block: product version, one to four numbers of 0 to 65535 (1.2 is 1.2.0.0)")
set(SETUP_ICON "" CACHE FILEPATH "The icon (.ico) of Setup.exe; empty: the one drawn by res/make_icon.py")

if(NOT SETUP_PRODUCT_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "SETUP_PRODUCT_VERSION \"${SETUP_PRODUCT_VERSION}\" is not one to four numbers with dots")
endif()
string(REPLACE "." ";" SETUP_PRODUCT_VERSION_PARTS "${SETUP_PRODUCT_VERSION}")
list(LENGTH SETUP_PRODUCT_VERSION_PARTS count)
while(count LESS 4)
  list(APPEND SETUP_PRODUCT_VERSION_PARTS 0)
  math(EXPR count "${count} + 1")
endwhile()
foreach(part IN LISTS SETUP_PRODUCT_VERSION_PARTS)
  if(part GREATER 65535)
    message(FATAL_ERROR "SETUP_PRODUCT_VERSION \"${SETUP_PRODUCT_VERSION}\": ${part} is more than 65535")
  endif()
endforeach()
# As the resource compiler writes them: numbers without leading zeros, the text with all four.
set(SETUP_PRODUCT_VERSION_NUMBERS "")
foreach(part IN LISTS SETUP_PRODUCT_VERSION_PARTS)
  math(EXPR part "${part}")
  list(APPEND SETUP_PRODUCT_VERSION_NUMBERS ${part})
endforeach()
list(JOIN SETUP_PRODUCT_VERSION_NUMBERS ", " SETUP_PRODUCT_VERSION_RC)
list(JOIN SETUP_PRODUCT_VERSION_NUMBERS "." SETUP_PRODUCT_VERSION_TEXT)

# The icon the resource script takes, whichever it is (res/CMakeLists.txt makes it).
set(SETUP_ICON_FILE ${PROJECT_BINARY_DIR}/res/Setup.ico)
if(SETUP_ICON AND NOT EXISTS "${SETUP_ICON}")
  message(FATAL_ERROR "SETUP_ICON: ${SETUP_ICON} does not exist")
endif()

# A value as a resource script string literal: backslashes doubled, quotes as "".
function(setup_rc_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\"\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

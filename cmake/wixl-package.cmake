# setup_add_wixl_package(NAME): builds NAME.msi with wixl beside the test program that installs it,
# from NAME.wxs.in (configured with the caller's variables) and the text file NAME.txt that the
# package installs; the target NAME_msi builds it.
function(setup_add_wixl_package name)
  configure_file(${name}.wxs.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.wxs @ONLY)
  # wixl takes file sources relative to the .wxs.
  configure_file(${name}.txt ${CMAKE_CURRENT_BINARY_DIR}/${name}.txt COPYONLY)
  find_program(WIXL wixl REQUIRED)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.msi
    COMMAND ${WIXL} -o ${CMAKE_CURRENT_BINARY_DIR}/${name}.msi ${CMAKE_CURRENT_BINARY_DIR}/${name}.wxs
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name}.wxs ${CMAKE_CURRENT_BINARY_DIR}/${name}.txt
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Building ${name}.msi")
  add_custom_target(${name}_msi DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name}.msi)
endfunction()

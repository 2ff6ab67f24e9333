# Packages made by the real zip tools (make_tool_packages.sh), each beside the tree it was made
# from, in bin/tool-packages for the tests that read them.
set(_tool_packages ${CMAKE_BINARY_DIR}/bin/tool-packages)
add_custom_command(OUTPUT ${_tool_packages}/infozip.zip
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make_tool_packages.sh ${_tool_packages}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_tool_packages.sh
  VERBATIM)
add_custom_target(tool_packages DEPENDS ${_tool_packages}/infozip.zip)

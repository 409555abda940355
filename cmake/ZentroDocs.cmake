# The reference documentation: Doxygen HTML of the public headers with the
# README as its main page (`make docs`, or the target `docs`). The same
# configuration without output is a test, so an undocumented public item
# fails `make test` when doxygen is installed (a few seconds).
find_program(ZENTRO_DOXYGEN doxygen)
if(NOT ZENTRO_DOXYGEN)
  message(STATUS "No doxygen: the docs target and the documentation test are skipped")
  return()
endif()

set(ZENTRO_DOCS_INPUT_LIST ${ZENTRO_PUBLIC_HEADERS} ${PROJECT_SOURCE_DIR}/README.md)
string(REPLACE ";" " " ZENTRO_DOCS_INPUT "${ZENTRO_DOCS_INPUT_LIST}")

set(ZENTRO_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs)
set(ZENTRO_DOCS_HTML YES)
set(ZENTRO_DOCS_XML NO)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/docs/Doxyfile @ONLY)
set(ZENTRO_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs/check)
# The check writes the cheapest output doxygen has (XML); HTML is the slow part.
set(ZENTRO_DOCS_HTML NO)
set(ZENTRO_DOCS_XML YES)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/docs/Doxyfile.check @ONLY)

add_custom_target(docs
  COMMAND ${ZENTRO_DOXYGEN} ${PROJECT_BINARY_DIR}/docs/Doxyfile
  COMMAND ${CMAKE_COMMAND} -E echo "reference: ${PROJECT_BINARY_DIR}/docs/html/index.html"
  DEPENDS ${ZENTRO_DOCS_INPUT_LIST}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/docs
  COMMENT "Doxygen reference of the public headers"
  VERBATIM)

if(ZENTRO_BUILD_TESTS)
  add_test(NAME docs_reference
    COMMAND ${ZENTRO_DOXYGEN} ${PROJECT_BINARY_DIR}/docs/Doxyfile.check
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
  set_tests_properties(docs_reference PROPERTIES TIMEOUT 120)
endif()

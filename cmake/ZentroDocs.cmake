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

# Built with everything else when the build installs (the documentation
# package ships it; doxygen takes a few seconds), else on `make docs` only.
set(ZENTRO_DOCS_INDEX ${PROJECT_BINARY_DIR}/docs/html/index.html)
add_custom_command(OUTPUT ${ZENTRO_DOCS_INDEX}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/docs/html
  COMMAND ${ZENTRO_DOXYGEN} ${PROJECT_BINARY_DIR}/docs/Doxyfile
  DEPENDS ${ZENTRO_DOCS_INPUT_LIST} ${PROJECT_SOURCE_DIR}/docs/Doxyfile.in
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/docs
  COMMENT "Doxygen reference of the public headers"
  VERBATIM)
if(ZENTRO_INSTALL)
  set(_zentro_docs_all ALL)
endif()
add_custom_target(docs ${_zentro_docs_all}
  COMMAND ${CMAKE_COMMAND} -E echo "reference: ${ZENTRO_DOCS_INDEX}"
  DEPENDS ${ZENTRO_DOCS_INDEX}
  VERBATIM)
# The Java classes' reference (bindings/java) lies beside it, in docs/java.
if(TARGET zentro_spec_sdk_javadoc)
  add_dependencies(docs zentro_spec_sdk_javadoc)
  add_custom_command(TARGET docs POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E echo "Java reference: ${PROJECT_BINARY_DIR}/docs/java/index.html")
endif()

# The documentation package (libzentro-spec-sdk-doc, see ZentroPackaging.cmake):
# the README, the example programs and both references.
if(ZENTRO_INSTALL)
  set(ZENTRO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZENTRO_DEB_DOC})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${ZENTRO_DOC_DIR} COMPONENT doc)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/consumers/
    DESTINATION ${ZENTRO_DOC_DIR}/examples COMPONENT doc)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html/
    DESTINATION ${ZENTRO_DOC_DIR}/html COMPONENT doc)
  if(TARGET zentro_spec_sdk_javadoc)
    install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/java/ DESTINATION ${ZENTRO_DOC_DIR}/java COMPONENT doc)
  endif()
endif()

if(ZENTRO_BUILD_TESTS)
  add_test(NAME docs_reference
    COMMAND ${ZENTRO_DOXYGEN} ${PROJECT_BINARY_DIR}/docs/Doxyfile.check
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
  set_tests_properties(docs_reference PROPERTIES TIMEOUT 120)
endif()

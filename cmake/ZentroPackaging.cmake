# Debian packages (make package, cpack -G DEB), one per install component:
#   libzentro-spec-sdk1      runtime  the shared library
#   libzentro-spec-sdk-dev   dev      headers, .so link, CMake and pkg-config files
#   libzentro-spec-sdk-java  java     the jar
#   zentro-sim               sim      the simulator, its manual page and the
#                                     development runtime
#   libzentro-spec-sdk-doc   doc      the README, the example programs and
#                                     the HTML reference (C, C++ and Java)
# Each carries /usr/share/doc/<package>/copyright and changelog.gz; the
# dependencies on other packages are computed by dpkg-shlibdeps.
set(ZENTRO_DEB_MAINTAINER "Zentro spec SDK maintainers <sdk-maintainers@zentro.example>")
set(ZENTRO_DEB_DATE "Sun, 13 Dec 2026 00:00:00 +0000")
set(ZENTRO_DEB_RUNTIME libzentro-spec-sdk1)
set(ZENTRO_DEB_DEV libzentro-spec-sdk-dev)
set(ZENTRO_DEB_JAVA libzentro-spec-sdk-java)
set(ZENTRO_DEB_SIM zentro-sim)
set(ZENTRO_DEB_DOC libzentro-spec-sdk-doc)

# Compressed once at configure time, with no name or time stamp inside, so
# that packages built twice are the same.
find_program(ZENTRO_GZIP gzip REQUIRED)
function(zentro_gzip in out)
  execute_process(COMMAND ${ZENTRO_GZIP} -9nc ${in} OUTPUT_FILE ${out} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot compress ${in}")
  endif()
endfunction()
set(_zentro_pkg_dir ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_zentro_pkg_dir}/changelog @ONLY)
zentro_gzip(${_zentro_pkg_dir}/changelog ${_zentro_pkg_dir}/changelog.gz)
zentro_gzip(${PROJECT_SOURCE_DIR}/NEWS ${_zentro_pkg_dir}/NEWS.gz)
zentro_gzip(${PROJECT_SOURCE_DIR}/tools/sim/zentro-sim.1 ${_zentro_pkg_dir}/zentro-sim.1.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/tools/sim/zentro-sim.1)

install(FILES ${_zentro_pkg_dir}/zentro-sim.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
foreach(component runtime dev java sim doc)
  string(TOUPPER ${component} c)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_zentro_pkg_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZENTRO_DEB_${c}} COMPONENT ${component})
endforeach()
install(FILES ${_zentro_pkg_dir}/NEWS.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZENTRO_DEB_DEV} COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentro-spec-sdk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZENTRO_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev java sim doc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZENTRO_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file that tells dpkg-shlibdeps of other packages what a program
# linked against the library needs, and the trigger that runs ldconfig once
# for all packages of one dpkg run. (CPack also writes postinst and postrm
# scripts calling ldconfig for every library under /usr/lib; they are taken
# out after the build, see packaging/drop_maintainer_scripts.cmake.) The
# library of the zentro-sim package is private and gets neither.
configure_file(${PROJECT_SOURCE_DIR}/packaging/shlibs.in ${_zentro_pkg_dir}/control/shlibs @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/triggers ${_zentro_pkg_dir}/control/triggers COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${_zentro_pkg_dir}/control/shlibs ${_zentro_pkg_dir}/control/triggers)
configure_file(${PROJECT_SOURCE_DIR}/packaging/drop_maintainer_scripts.cmake
  ${_zentro_pkg_dir}/drop_maintainer_scripts.cmake @ONLY)
set(CPACK_POST_BUILD_SCRIPTS ${_zentro_pkg_dir}/drop_maintainer_scripts.cmake)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"SDK for programs of the messaging platform's sandbox - library
The native library with which a program in the platform's hosted sandbox
invokes the platform's server APIs (encrypted, signed HTTPS requests with
verified answers) and answers the platform's callbacks, with a flat C
interface and the native side of the Java bindings.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZENTRO_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZENTRO_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "${ZENTRO_DEB_DOC}, ${ZENTRO_DEB_SIM}")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"SDK for programs of the messaging platform's sandbox - development files
Headers of the C++ and C interfaces and of the Base64, MD5, string and
network helpers, the link to the shared library, the CMake package
ZentroSpecSdk (target Zentro::SpecSdk) and the pkg-config file
zentro-spec-sdk.")

set(CPACK_DEBIAN_JAVA_PACKAGE_NAME ${ZENTRO_DEB_JAVA})
set(CPACK_DEBIAN_JAVA_PACKAGE_SECTION java)
set(CPACK_DEBIAN_JAVA_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_JAVA_PACKAGE_DEPENDS "${ZENTRO_DEB_RUNTIME} (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_JAVA_DESCRIPTION
"SDK for programs of the messaging platform's sandbox - Java classes
The classes SpecSDK, SpecCallbackSDK and SpecUtil of the package
com.velmora.zentro, which call the native library through JNI, with their
Javadoc jar.")

set(CPACK_DEBIAN_DOC_PACKAGE_NAME ${ZENTRO_DEB_DOC})
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_DOC_DESCRIPTION
"SDK for programs of the messaging platform's sandbox - documentation
The README, example programs in C++, C and Java (a call and a callback
handler each), and the HTML reference of the C, C++ and Java interfaces,
in /usr/share/doc/libzentro-spec-sdk-doc.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME ${ZENTRO_DEB_SIM})
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIM_DESCRIPTION
"Simulator of the messaging platform for SDK programs
zentro-sim plays the platform's API gateway and callback sender on the
loopback interface. With its development runtime, a build of the SDK
library pointed at the simulator, its command run starts an unchanged
program against it.")

include(CPack)

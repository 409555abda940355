# What `cmake --install` (and `make install`) puts where, by component:
#   runtime  the shared library with its SONAME link (libzentro-spec-sdk1)
#   dev      headers, the unversioned link, the CMake package and the
#            pkg-config file (libzentro-spec-sdk-dev)
#   java     the jar (libzentro-spec-sdk-java), see bindings/java
#   sim      zentro-sim (zentro-sim), see tools/sim
include(CMakePackageConfigHelpers)

set(ZENTRO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zentro)
set(ZENTRO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZentroSpecSdk)

install(TARGETS zentro_spec_sdk EXPORT ZentroSpecSdkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${ZENTRO_INSTALL_INCLUDEDIR})
install(FILES ${ZENTRO_PUBLIC_HEADERS}
  DESTINATION ${ZENTRO_INSTALL_INCLUDEDIR} COMPONENT dev)

# find_package(ZentroSpecSdk 1.4) and Zentro::SpecSdk. A consumer needs
# nothing but the shared library: OpenSSL, zlib and the HTTP and JSON
# libraries stay behind its interface, so the package finds no dependency.
install(EXPORT ZentroSpecSdkTargets NAMESPACE Zentro::
  FILE ZentroSpecSdkTargets.cmake
  DESTINATION ${ZENTRO_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZentroSpecSdkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/ZentroSpecSdkConfig.cmake
  INSTALL_DESTINATION ${ZENTRO_INSTALL_CMAKEDIR})
# Within one major version the ABI only grows (the SONAME carries the major).
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/ZentroSpecSdkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/ZentroSpecSdkConfig.cmake
  ${PROJECT_BINARY_DIR}/package/ZentroSpecSdkConfigVersion.cmake
  DESTINATION ${ZENTRO_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: the paths are relative to the .pc file, so a staged install
# (cmake --install --prefix DIR) or an unpacked package works where it lies.
set(ZENTRO_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${ZENTRO_PC_DIR}")
  set(ZENTRO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ZENTRO_PC_UP /${ZENTRO_PC_DIR} /)
  string(REGEX REPLACE "/$" "" ZENTRO_PC_UP "${ZENTRO_PC_UP}")
  set(ZENTRO_PC_PREFIX "\${pcfiledir}/${ZENTRO_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ZENTRO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ZENTRO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/zentro-spec-sdk.pc.in
  ${PROJECT_BINARY_DIR}/package/zentro-spec-sdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/zentro-spec-sdk.pc
  DESTINATION ${ZENTRO_PC_DIR} COMPONENT dev)

install(TARGETS zentro-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
install(TARGETS zentro_spec_sdk_sim
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zentro-sim COMPONENT sim NAMELINK_SKIP)
include(${PROJECT_SOURCE_DIR}/cmake/ZentroPackaging.cmake)

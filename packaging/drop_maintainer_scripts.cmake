# Run by CPack after it built the packages (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package with a library under /usr/lib postinst and postrm
# scripts that call ldconfig, and offers no switch against it. The library
# package runs ldconfig through its trigger (packaging/triggers), once for
# every package of a dpkg run, so those scripts are taken out again: the
# package is unpacked, the two scripts removed, and it is packed anew.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^@ZENTRO_DEB_RUNTIME@_")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${deb}")
  endif()
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE rc)
  file(REMOVE_RECURSE "${tree}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot pack ${deb} again")
  endif()
endforeach()

# Install folders. On Debian and its derivatives the libraries go into the
# multiarch folder (lib/x86_64-linux-gnu) under every prefix, not only under
# /usr as GNUInstallDirs would choose by itself: the dynamic linker, pkg-config
# and CMake all search <prefix>/lib/<triplet> there (for /usr/local too), and
# a staged install then has the same shape as the packages. A folder the user
# chose is kept; the plain "lib" that GNUInstallDirs cached in an older build
# tree is replaced.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(_zentro_multiarch_libdir OFF)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(_zentro_multiarch_libdir ON)
  else()
    get_property(_zentro_libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
    if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND _zentro_libdir_help STREQUAL "Object code libraries (lib)")
      set(_zentro_multiarch_libdir ON)
    endif()
  endif()
  if(_zentro_multiarch_libdir)
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
        "Object code libraries (lib/<multiarch triplet> on Debian)" FORCE)
  endif()
endif()
include(GNUInstallDirs)

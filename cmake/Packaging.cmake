# The Debian package: `cpack -G DEB` in the build directory (or `make deb`)
# writes strova_<version>_<arch>.deb with the binary and the man page.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "strova")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The strova developers")
set(CPACK_PACKAGE_CONTACT "The strova developers <strova@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack a release archive as part of a deployment")
# One paragraph, wrapped: CPack indents each line for the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "strova installs a release, a gzip-compressed tar archive, into a target"
  "directory. It first cleans the target against the keep manifest that the"
  "archive carries, deleting everything the manifest does not keep or moving"
  "it into a backup directory, then extracts every entry read-only with a"
  "fixed owner. Every decision is reported as one status line; a dry run"
  "reports the same decisions and changes nothing.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

# dpkg-shlibdeps derives the runtime dependencies (libisal2, libc6; the C++
# runtime is linked in) with their minimum versions from the binary itself; CPack needs
# file(1) to find the binaries it passes on.
find_program(STROVA_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(STROVA_FILE file)
if(STROVA_DPKG_SHLIBDEPS AND STROVA_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libisal2, libc6")
endif()

include(CPack)

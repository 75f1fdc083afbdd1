# Debian packages made by `make package` (CPack's DEB generator), one per component group:
#   quorvane  (group "app": component "bundle" and every install rule without a component): the
#             bundle under /usr/lib/quorvane/, /usr/bin/quorvane, the desktop entry and icon, and
#             whatever else `cmake --install` puts under share/ (the browser extension's files)
#   qv-relay  (group "server": component "relay"): /usr/bin/qv-relay and its systemd units (one
#             relay, and a template for one relay per core) in /lib/systemd/system, not enabled;
#             its maintainer scripts (cmake/debian/qv-relay) stop the relay on removal, remove its
#             enablement on purge and restart it on upgrade
# Each has its manual page, copyright file and changelog; the programs are stripped, their debug
# information in PACKAGE-dbgsym (.ddeb, found by build id).
# Dependencies come from dpkg-shlibdeps over the programs' shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR Quorvane)
# The maintainer named in the packages and their changelog: an address that receives mail.
set(QV_PACKAGE_MAINTAINER "Quorvane developers <maintainers@quorvane.org>"
    CACHE STRING "Maintainer of the Debian packages (name <address>)")
if(NOT QV_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "QV_PACKAGE_MAINTAINER must read 'Name <address>', not '${QV_PACKAGE_MAINTAINER}'")
endif()
set(CPACK_PACKAGE_CONTACT "${QV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL bundle Unspecified relay)
set(CPACK_COMPONENT_BUNDLE_GROUP app)
set(CPACK_COMPONENT_UNSPECIFIED_GROUP app)
set(CPACK_COMPONENT_RELAY_GROUP server)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_APP_PACKAGE_NAME quorvane)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME qv-relay)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION net)
# The consent prompt for privileged actions, Wayland capture; a relay of one's own, printing.
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "pkexec, xdg-desktop-portal, pipewire")
set(CPACK_DEBIAN_APP_PACKAGE_SUGGESTS "qv-relay, cups")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# Description lines of at most 80 characters.
string(CONCAT CPACK_DEBIAN_APP_DESCRIPTION
       "Remote assistance between two computers\n"
       "A customer and a technician pair two computers with a short-lived invite;\n"
       "the technician checks the link, asks for a system summary, a power reading\n"
       "or a start of the print service, or views and controls the customer's\n"
       "desktop, each only after the customer consents on their own screen.")
string(CONCAT CPACK_DEBIAN_SERVER_DESCRIPTION
       "Relay server for Quorvane sessions\n"
       "qv-relay pairs the two computers of a Quorvane session that meet in one of\n"
       "its rooms and passes their encrypted bytes both ways. Its systemd units\n"
       "(one relay, and a template for one relay per core behind HAProxy) are\n"
       "installed, not enabled.")
# /etc/quorvane/quorvane.conf is the administrator's: an upgrade keeps their changes.
file(WRITE ${CMAKE_BINARY_DIR}/package/conffiles "/etc/quorvane/quorvane.conf\n")
set(CPACK_DEBIAN_APP_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/conffiles)
set(qv_debian ${CMAKE_SOURCE_DIR}/cmake/debian)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${qv_debian}/qv-relay/postinst ${qv_debian}/qv-relay/prerm ${qv_debian}/qv-relay/postrm)
# The changelog names the maintainer; the layout script puts it, compressed, beside the copyright
# file of each package.
configure_file(${qv_debian}/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
set(CPACK_QV_CHANGELOG ${CMAKE_BINARY_DIR}/package/changelog)
set(CPACK_QV_COPYRIGHT ${qv_debian}/copyright)
# The staged files are put where Debian wants them before the packages are made.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package_layout.cmake)
include(CPack)

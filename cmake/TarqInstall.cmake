# Installation, so that an application finds the deliverables the way it finds any library here:
# the public header, libTarq (versioned soname), libTarqCSharp, a CMake package giving Tarq::Tarq
# and Tarq::TarqCSharp, and a pkg-config file. Components: Runtime (the libraries), Development
# (header, link name, package files) and Tools (service emulator and demo). The Debian package
# made by CPack (scripts/package) holds Runtime and Development.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Applications link against libTarq.so.MAJOR; the minor and patch numbers only add.
set_target_properties(Tarq PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# libTarqCSharp is loaded by name at run time (platform invoke), so it keeps its plain file name.
# Inside this tree applications use a copy of the header; installed, the header directory is all
# an application gets from the library.
target_include_directories(Tarq INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS Tarq TarqCSharp EXPORT TarqTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/api/Tarq.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# CMake package: every path in it is relative to the installed files, never to this tree.
set(tarq_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tarq)
install(EXPORT TarqTargets NAMESPACE Tarq:: DESTINATION ${tarq_cmake_dir} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TarqConfig.cmake.in ${PROJECT_BINARY_DIR}/TarqConfig.cmake
                              INSTALL_DESTINATION ${tarq_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarqConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarqConfig.cmake ${PROJECT_BINARY_DIR}/TarqConfigVersion.cmake
        DESTINATION ${tarq_cmake_dir} COMPONENT Development)

# pkg-config file. Its prefix is the one the files are installed under, known only when they are
# installed (`cmake --install --prefix <dir>`, or /usr in the Debian package): the configured file
# leaves it open and the install step fills it in. With the plain prefix, pkg-config recognises
# the system folders (/usr/include, /usr/lib) and leaves them out of the flags.
set(TARQ_PC_PREFIX "@TARQ_PC_PREFIX@")  # kept for the install step
set(TARQ_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(TARQ_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(TARQ_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(TARQ_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
endif()
set(tarq_pc ${PROJECT_BINARY_DIR}/pkgconfig/tarq.pc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/tarq.pc.in ${tarq_pc}.in @ONLY)
install(CODE "set(TARQ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${tarq_pc}.in\" \"${tarq_pc}\" @ONLY)" COMPONENT Development)
install(FILES ${tarq_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# The tools find the installed libTarq next to their own folder.
file(RELATIVE_PATH tarq_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(tool tarq-service-emulator tarq-demo)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${tarq_bin_to_lib}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  endif()
endforeach()

# Debian package "tarq": the libraries, the header and the package files, without the tools.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarq)
set(CPACK_PACKAGE_VENDOR Tarq)
set(CPACK_PACKAGE_CONTACT "Tarq maintainers <maintainers@users.noreply.c-seed-77f8db96.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client library receiving hand-tracking frames from the tracking service")
set(CPACK_PACKAGE_DESCRIPTION
    "libTarq, the C++ client library (header Tarq.h, CMake package Tarq, pkg-config tarq), and libTarqCSharp, its flat export layer for C# callers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# What the libraries load (readelf -d), by this system's package names; written out rather than
# derived by dpkg-shlibdeps, which would need the package to be built on the target release.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libprotobuf-lite32")
# The loader's cache is refreshed when the package is installed or removed.
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
include(CPack)

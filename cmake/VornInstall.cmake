# What `cmake --install` puts into a prefix: the libraries' archives, the public headers of the C
# and C++ APIs with the few headers of lower layers they include, a CMake package (find_package(Vorn)
# with the targets Vorn::dds_c, Vorn::dds_cpp and, when it was built, Vorn::odbc_history) and
# pkg-config files of the same three. A user links one of them and nothing else: each carries the
# archives below it in link order, the system libraries, the C++ runtime (a C program is linked by
# the C compiler's driver) and the linker requests that keep the objects which install the XML
# configuration and the durable state before main.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# In layer order, lowest first. The durable state, when it was built, is installed as a component
# of its own ("durable_state") with a CMake export file of its own, so that a prefix installed
# without that component is exactly the package of a build without unixODBC.
set(VORN_INSTALLED_LIBRARIES platform xml wire commend writer_history pres disc dds_c dds_xml dds_cpp)
foreach(library ${VORN_INSTALLED_LIBRARIES} odbc_history)
  if(NOT TARGET ${library})
    continue()
  endif()
  set_target_properties(${library} PROPERTIES OUTPUT_NAME vorn_${library} EXPORT_NAME vorn_${library})
endforeach()

# The package's three targets. The C API comes with the XML layer, so profile files are read; the
# C++ API stands above both.
add_library(vorn_package_dds_c INTERFACE)
target_link_libraries(vorn_package_dds_c INTERFACE dds_xml dds_c)
add_library(vorn_package_dds_cpp INTERFACE)
target_link_libraries(vorn_package_dds_cpp INTERFACE dds_cpp vorn_package_dds_c)
set_target_properties(vorn_package_dds_c PROPERTIES EXPORT_NAME dds_c)
set_target_properties(vorn_package_dds_cpp PROPERTIES EXPORT_NAME dds_cpp)
set(VORN_PACKAGE_TARGETS vorn_package_dds_c vorn_package_dds_cpp)

install(TARGETS ${VORN_INSTALLED_LIBRARIES} ${VORN_PACKAGE_TARGETS} EXPORT VornTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(VORN_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vorn)
if(TARGET odbc_history)
  add_library(vorn_package_odbc_history INTERFACE)
  target_link_libraries(vorn_package_odbc_history INTERFACE odbc_history vorn_package_dds_c)
  set_target_properties(vorn_package_odbc_history PROPERTIES EXPORT_NAME odbc_history)
  install(TARGETS odbc_history vorn_package_odbc_history EXPORT VornOdbcHistoryTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT durable_state)
  install(EXPORT VornOdbcHistoryTargets NAMESPACE Vorn:: DESTINATION ${VORN_CMAKE_INSTALL_DIR}
          COMPONENT durable_state)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/dds_c/include/dds_c ${PROJECT_SOURCE_DIR}/dds_cpp/include/dds_cpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
# The headers of lower layers that the public ones include (the thread options, locator kinds,
# sample info and type code the C API shares with them), and what a type plug-in of one's own is
# written with (the plug-in table and its default endpoint data, CDR streams, key hashes, the
# definition of a sequence family, the heap), at the same paths.
set(VORN_INSTALLED_LAYER_HEADERS
    dds_c/types/sequence_impl.h
    platform/log/log.h
    platform/osapi/clock.h
    platform/osapi/heap.h
    platform/osapi/semaphore.h
    platform/osapi/thread.h
    platform/port/sync.h
    platform/port/thread.h
    platform/reda/inline_list.h
    pres/reader/dds_sample_info.h
    wire/cdr/dds_typecode.h
    wire/cdr/key_hash.h
    wire/cdr/parameter_list.h
    wire/cdr/stream.h
    wire/cdr/type_plugin.h
    wire/netio/address.h
    wire/netio/locator.h)
foreach(header ${VORN_INSTALLED_LAYER_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
endforeach()

install(EXPORT VornTargets NAMESPACE Vorn:: DESTINATION ${VORN_CMAKE_INSTALL_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VornConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VornConfig.cmake INSTALL_DESTINATION ${VORN_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VornConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VornConfig.cmake ${PROJECT_BINARY_DIR}/VornConfigVersion.cmake
        DESTINATION ${VORN_CMAKE_INSTALL_DIR})

# pkg-config: static archives, so everything goes in Libs (a user does not pass --static). The
# prefix is found from the file's own place, so the installed tree may be moved.
set(VORN_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VORN_PKGCONFIG_TO_PREFIX /prefix/${VORN_PKGCONFIG_INSTALL_DIR} /prefix)
set(VORN_PKGCONFIG_SYSTEM_LIBRARIES "-lstdc++ -lm -lpthread")
if(CMAKE_DL_LIBS)
  string(APPEND VORN_PKGCONFIG_SYSTEM_LIBRARIES " -l${CMAKE_DL_LIBS}")
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  string(APPEND VORN_PKGCONFIG_SYSTEM_LIBRARIES " -latomic")
endif()
foreach(package dds-c dds-cpp odbc-history)
  if(package STREQUAL "odbc-history" AND NOT TARGET odbc_history)
    continue()
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/vorn-${package}.pc.in ${PROJECT_BINARY_DIR}/vorn-${package}.pc @ONLY)
  if(package STREQUAL "odbc-history")
    install(FILES ${PROJECT_BINARY_DIR}/vorn-${package}.pc DESTINATION ${VORN_PKGCONFIG_INSTALL_DIR}
            COMPONENT durable_state)
  else()
    install(FILES ${PROJECT_BINARY_DIR}/vorn-${package}.pc DESTINATION ${VORN_PKGCONFIG_INSTALL_DIR})
  endif()
endforeach()

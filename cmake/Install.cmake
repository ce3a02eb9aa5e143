# The library as a CMake package: `cmake --install` puts the public headers in
# include/mcflow, the static libraries of the numeric layers in lib, and the
# package files in lib/cmake/mcflow, so that a project's
#   find_package(mcflow REQUIRED)
#   target_link_libraries(app PRIVATE mcflow::mcflow)
# builds against it. The viewer, the program and its GUI are not part of it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(mcflow_library_layers
    mcflow_flow mcflow_solver mcflow_octree mcflow_mesh mcflow_basis mcflow_linalg mcflow_base mcflow_platform)

# The program is the target "mcflow"; the library exports under that name.
add_library(mcflow_package INTERFACE)
set_target_properties(mcflow_package PROPERTIES EXPORT_NAME mcflow)
add_library(mcflow::mcflow ALIAS mcflow_package)
target_link_libraries(mcflow_package INTERFACE mcflow_flow)

install(TARGETS mcflow_package ${mcflow_library_layers}
        EXPORT mcflowTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mcflow)

# The headers the library's interface includes, at their paths in the tree.
set(mcflow_public_headers
    flow/Flow.h flow/FlowError.h flow/FlowSettings.h flow/SettingNames.h flow/StepStatistics.h
    base/MessageSink.h solver/FlowMode.h)
foreach(header ${mcflow_public_headers})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mcflow/${folder})
endforeach()

install(EXPORT mcflowTargets NAMESPACE mcflow:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mcflow)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/mcflowConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/mcflowConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mcflow)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/mcflowConfigVersion.cmake
                                 VERSION 1.0.0 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mcflowConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/mcflowConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mcflow)

# The library as a CMake package, and what `cmake --install` puts where:
#   include/mcflow/     the public headers, included as <mcflow/flow/Flow.h>
#                       (or all of them as <mcflow/mcflow.h>)
#   lib/libmcflow.so.1  the library: one shared object with the numeric layers
#                       in it whole and their dependencies (OpenMP's runtime,
#                       absl, whatever a layer adds) private to it
#   lib/cmake/mcflow/   the package files
#   bin/                the programs mcflow and meshgen
# so that a project's
#   find_package(mcflow REQUIRED)
#   target_link_libraries(app PRIVATE mcflow::mcflow)
# builds against it with nothing on its compile line but the include folder
# and the language level, and configures without any of the library's own
# dependencies. The program and the Python module link the layers' static
# archives instead, as before.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(mcflow_library_layers
    mcflow_flow mcflow_solver mcflow_octree mcflow_mesh mcflow_basis mcflow_linalg mcflow_base mcflow_platform)

# The program is the target "mcflow"; the library is the file libmcflow.so and
# exports under the name mcflow::mcflow. It is made of every object of the
# layers (the program's archives leave out what it does not call), and links
# the layers' archives only for what they link in turn.
set(layer_objects)
foreach(layer ${mcflow_library_layers})
  list(APPEND layer_objects $<TARGET_OBJECTS:${layer}>)
endforeach()
add_library(mcflow_library SHARED ${layer_objects})
add_library(mcflow::mcflow ALIAS mcflow_library)
set_target_properties(mcflow_library PROPERTIES
  OUTPUT_NAME mcflow
  EXPORT_NAME mcflow
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mcflow.map)
set_target_properties(mcflow_library PROPERTIES LINKER_LANGUAGE CXX)
target_link_libraries(mcflow_library PRIVATE ${mcflow_library_layers})
# Only the names in mcflow:: are exported (cmake/mcflow.map): the layers' own
# names and the private dependencies' code stay inside, so that a program's
# names neither clash with them nor replace them. Every reference is resolved
# when the library is linked.
target_link_options(mcflow_library PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/mcflow.map
                    -Wl,--no-undefined)
target_include_directories(mcflow_library INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(mcflow_library INTERFACE cxx_std_17)

install(TARGETS mcflow_library
        EXPORT mcflowTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS mcflow meshgen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The headers the library's interface includes, at their paths in the tree
# under include/mcflow, and the header that includes them all.
set(mcflow_public_headers
    flow/Flow.h flow/FlowError.h flow/FlowSettings.h flow/SettingNames.h flow/StepStatistics.h
    base/MessageSink.h solver/FlowMode.h)
foreach(header ${mcflow_public_headers})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mcflow/${folder})
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/mcflow.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mcflow)

install(EXPORT mcflowTargets NAMESPACE mcflow:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mcflow)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/mcflowConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/mcflowConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mcflow)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/mcflowConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mcflowConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/mcflowConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mcflow)

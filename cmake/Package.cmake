# The Debian package: `cpack -G DEB` in a build folder packs what
# `cmake --install` installs (the programs, libmcflow.so, the headers, the
# CMake package, and the Python module where its install rule puts it) under
# /usr, with the shared libraries it needs declared as dependencies by
# dpkg-shlibdeps (package dpkg-dev) and libmcflow.so.1 declared as provided.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mcflow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mean-curvature flow of triangle meshes on an octree, with a multigrid solver")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "mcflow evolves a triangle mesh under mean-curvature flow (plain, conformal or authalic, optionally with "
       "the boundary held) with an octree B-spline discretization and a parallel multigrid solver. The package "
       "holds the program mcflow, the test-mesh generator meshgen, the library libmcflow.so with its C++ headers "
       "and CMake package, and the Python module where it is built.")
set(CPACK_PACKAGE_CONTACT "mcflow developers <mcflow@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The module is loaded by Python 3 and hands out NumPy arrays; dpkg-shlibdeps
# sees neither (an extension does not link the interpreter).
if(TARGET mcflow_python AND DEFINED MCFLOW_PYTHON_INSTALL_DIR)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
endif()
include(CPack)

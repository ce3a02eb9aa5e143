# The package test builds the library again with pip (minutes on two cores):
# ctest runs it as a test of its own, `python_package`, and the other Python
# tests without it.
def pytest_configure(config):
    config.addinivalue_line("markers", "package: pip builds and installs the package in a scratch folder")

# UDT4 ships neither a pkg-config file nor a CMake package: find the header and
# library by hand and wrap them in an imported target.
find_path(UDT_INCLUDE_DIR NAMES udt/udt.h)
find_library(UDT_LIBRARY NAMES libudt.a udt)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(UDT REQUIRED_VARS UDT_LIBRARY UDT_INCLUDE_DIR)
if(UDT_FOUND AND NOT TARGET UDT::udt)
  add_library(UDT::udt UNKNOWN IMPORTED)
  set_target_properties(UDT::udt PROPERTIES
    IMPORTED_LOCATION "${UDT_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${UDT_INCLUDE_DIR}")
  find_package(Threads REQUIRED)
  set_property(TARGET UDT::udt APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads)
endif()
mark_as_advanced(UDT_INCLUDE_DIR UDT_LIBRARY)

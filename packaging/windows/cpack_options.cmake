# Per-package settings, read by CPack for each generator: the zip unpacks into one folder of its
# name (an installer has its own folder already).
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

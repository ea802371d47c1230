# The devices of src/firmware/devices.def, as the build reads them for the
# files that list them (the udev rule, the AppStream modaliases, the
# maintainer scripts, the package check). Sets, in the table's order:
#   QUENZEL_DEVICES             "kind:vvvv:pppp" per entry (kind bootloader
#                               or adapter, the IDs in lower-case hex)
#   QUENZEL_DEVICE_IDS          "vvvv:pppp" per entry
#   QUENZEL_BOOTLOADER_IDS      the bootloader's "vvvv:pppp"
# A line of the file that names a kind but does not parse stops the
# configure, so that the program and the build cannot see different tables.
set(QUENZEL_DEVICES_FILE ${PROJECT_SOURCE_DIR}/src/firmware/devices.def)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUENZEL_DEVICES_FILE})
file(STRINGS ${QUENZEL_DEVICES_FILE} device_lines REGEX "^[ \t]*QUENZEL_")
set(QUENZEL_DEVICES)
set(QUENZEL_DEVICE_IDS)
set(QUENZEL_BOOTLOADER_IDS)
set(hex4 "0[xX]([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f])")
foreach(line ${device_lines})
  if(NOT line MATCHES "^[ \t]*QUENZEL_(BOOTLOADER|ADAPTER)\\([ \t]*${hex4}[ \t]*,[ \t]*${hex4}[ \t]*\\)[ \t]*(//.*)?$")
    message(FATAL_ERROR "src/firmware/devices.def: cannot read \"${line}\"")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" kind)
  string(TOLOWER "${CMAKE_MATCH_2}:${CMAKE_MATCH_3}" ids)
  if(ids IN_LIST QUENZEL_DEVICE_IDS)
    message(FATAL_ERROR "src/firmware/devices.def: ${ids} is listed twice")
  endif()
  list(APPEND QUENZEL_DEVICES "${kind}:${ids}")
  list(APPEND QUENZEL_DEVICE_IDS "${ids}")
  if(kind STREQUAL "bootloader")
    if(QUENZEL_BOOTLOADER_IDS)
      message(FATAL_ERROR "src/firmware/devices.def: more than one bootloader")
    endif()
    set(QUENZEL_BOOTLOADER_IDS "${ids}")
  endif()
endforeach()
if(NOT QUENZEL_BOOTLOADER_IDS)
  message(FATAL_ERROR "src/firmware/devices.def names no bootloader")
endif()
unset(hex4)
unset(device_lines)

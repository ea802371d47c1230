/* Given by cfgmgr32_places.c to cfgmgr32_wine.c: the instance ID of the
 * made-up HID interface at `interface_path`, or NULL for any other path. */
#pragma once
#include <windows.h>

const WCHAR *test_place_instance_id(LPCWSTR interface_path);

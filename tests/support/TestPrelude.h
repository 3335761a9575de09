// What every test source includes first, compiled once per test program:
// GoogleTest's Win32 start gate ahead of GoogleTest itself, the system
// headers and the standard containers the tests use.
#pragma once

#include "support/GtestNotification.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

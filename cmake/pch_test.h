// The shared headers plus GoogleTest and GoogleMock, for the test executables.
#include "pch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

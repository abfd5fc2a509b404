// The child-process plumbing the broker's benchmark includes by this name;
// it lives in tests/support, which the tests include directly.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/ListeningSocket.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/WaitBound.h"

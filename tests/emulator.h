// A cross build's tests run under a user-mode emulator (qemu-user), which VOCAST_EMULATOR names
// (empty in a native build). The few tests that rely on what the emulator does not pass on to the
// kernel or on how soon a program starts skip themselves there, with the reason.
#pragma once

#include <gtest/gtest.h>

#ifndef VOCAST_EMULATOR
#define VOCAST_EMULATOR ""
#endif

// In a test's body: skips the test under the emulator, saying why.
#define VOCAST_SKIP_UNDER_EMULATOR(why) \
  if (*VOCAST_EMULATOR != '\0') GTEST_SKIP() << "not under " VOCAST_EMULATOR ": " << (why)

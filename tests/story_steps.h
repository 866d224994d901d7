// The steps of a story test, one that walks a user's way through many
// commands in a row: STEP("...") names the step in every failure within its
// scope; `<< SHOWN(r)` adds everything the step's command printed.
#pragma once

#include <gtest/gtest.h>

#define STEP(name) SCOPED_TRACE("step: " name)
#define SHOWN(r) "status " << (r).status << "\nstdout:\n" << (r).out << "\nstderr:\n" << (r).err

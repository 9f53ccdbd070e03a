#pragma once

// The libfuse 3 low-level API, at the version this code is written for.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

// The Objective-C base types every Foundation declaration builds on.
#pragma once

#include <stdbool.h>
#include <stddef.h>

typedef bool BOOL;
#define YES __objc_yes
#define NO __objc_no
#ifndef nil
#define nil nullptr
#endif
#ifndef Nil
#define Nil nullptr
#endif

// The POSIX process and time types, with the widths Darwin gives them.
#ifndef VELMORA_DECL_SYS_TYPES_H
#define VELMORA_DECL_SYS_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef int32_t pid_t;
typedef uint32_t uid_t;
typedef uint32_t gid_t;
typedef uint32_t useconds_t;
typedef long ssize_t;
typedef long time_t;
typedef unsigned long clock_t;

#endif

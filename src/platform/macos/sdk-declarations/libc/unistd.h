// The POSIX process calls the backend makes.
#ifndef VELMORA_DECL_UNISTD_H
#define VELMORA_DECL_UNISTD_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

uid_t geteuid(void);
uid_t getuid(void);
pid_t getpid(void);
pid_t getppid(void);
int usleep(useconds_t);
void _exit(int) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif

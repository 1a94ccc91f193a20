#ifndef VELMORA_DECL_SCHED_H
#define VELMORA_DECL_SCHED_H
#ifdef __cplusplus
extern "C" {
#endif
int sched_yield(void);
#ifdef __cplusplus
}
#endif
#endif

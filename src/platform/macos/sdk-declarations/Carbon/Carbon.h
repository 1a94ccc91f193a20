// Carbon: the one HIToolbox call the backend makes.
#pragma once

#include <ApplicationServices/ApplicationServices.h>

#ifdef __cplusplus
extern "C" {
#endif
Boolean IsSecureEventInputEnabled(void);
#ifdef __cplusplus
}
#endif

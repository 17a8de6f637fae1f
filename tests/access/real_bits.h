/* WriteReal32 and WriteReal64 called with a real given by its bit pattern. */
#pragma once

#include <windows.h>
#include <stdint.h>

#include "DaZozozo.h"

#ifdef __cplusplus
extern "C" {
#endif

HRESULT dzt_WriteReal32Bits(IDaZozozoSync2* sync, LONG nIndexGroup, LONG nIndexOffset, uint32_t bits);
HRESULT dzt_WriteReal64Bits(IDaZozozoSync2* sync, LONG nIndexGroup, LONG nIndexOffset, uint64_t bits);

#ifdef __cplusplus
}
#endif

/* Calls WriteReal32 and WriteReal64 through the method table with the
 * argument pushed as an integer of the real's width, so that the caller
 * never holds it as a real: a float or double loaded into the x87 stack on
 * the way to the call would have a signalling NaN quietened before the
 * object saw it. Under the 32-bit stdcall convention a float and a 32-bit
 * integer, a double and a 64-bit integer, take the same stack slots.
 *
 * Written in C, where the generated header names each slot of the method
 * table, so no slot number is written down here. */
#include "real_bits.h"

typedef void (*AnyFunction)(void);
typedef HRESULT(STDMETHODCALLTYPE* WriteBits32)(IDaZozozoSync2*, LONG, LONG, uint32_t);
typedef HRESULT(STDMETHODCALLTYPE* WriteBits64)(IDaZozozoSync2*, LONG, LONG, uint64_t);

HRESULT dzt_WriteReal32Bits(IDaZozozoSync2* sync, LONG nIndexGroup, LONG nIndexOffset, uint32_t bits)
{
    WriteBits32 write = (WriteBits32)(AnyFunction)sync->lpVtbl->WriteReal32;
    return write(sync, nIndexGroup, nIndexOffset, bits);
}

HRESULT dzt_WriteReal64Bits(IDaZozozoSync2* sync, LONG nIndexGroup, LONG nIndexOffset, uint64_t bits)
{
    WriteBits64 write = (WriteBits64)(AnyFunction)sync->lpVtbl->WriteReal64;
    return write(sync, nIndexGroup, nIndexOffset, bits);
}
